#pragma once
// The authentication service's endpoint adapter. An auth handler is a plain
// function of its service-role transaction, its body and the request (for the
// query, the path, the bearer token and the peer); it finds the user itself
// where its route acts for one:
//
//   std::expected<SessionReply, HttpError> token(db::Tx& tx, const TokenBody& body, const http::Request& request);
//   auth.route("/token", {"POST"}, edge::auth_endpoint(edge, edge::AuthGate::Anyone, token));
//
// The road: a JSON body is read first, refused in plain text as the hosted
// convention's reader does (415 without a JSON content type, 400 for text that is
// not JSON, 422 for JSON of another shape); then the gate; then a service-role
// transaction without a statement timeout (begin_service). Errors are written as
// the authentication body {code, error_code, msg}; an internal failure is logged
// and answered 500 "ZIZO500" "Server error". A route that reads its query takes
// WithQuery<Body> (the query is read, and refused, before the body); one that
// answers otherwise than JSON 200 (204, a redirect) returns an http::Response.
// A route whose requests need slow work (bcrypt) passes `prepare` and reads a
// WithReady: given the gate's pass, the request and the HTTP request, it gives
// std::expected<void, HttpError> and fills the request's `ready`, after the gate
// and before the transaction, with no connection held.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/http_error.hpp"

namespace zizo::server::edge {

// Who may reach a route: anyone (sign-in, sign-up, codes; a route acting for a
// user checks the bearer token itself), or only a service-role token (the
// administration routes; anything else is 403 "not_admin" "User not allowed").
enum class AuthGate { Anyone, Admin };

namespace detail {

struct AuthFamily {
  struct Who {};  // the transaction runs as the service; the handler knows its user
  static constexpr bool kCallerFirst = false;
  AuthGate gate = AuthGate::Anyone;

  template <class Req>
  std::expected<Req, http::Response> body(const http::Request& request) const {
    return read_json_body<Req>(request);
  }
  std::expected<Who, http::Response> caller(const EdgeContext& edge, const http::Request& request) const;
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Who&) const;
  http::Response begin_failed(const db::DbError& error) const;
  template <class Handler, class Req>
  auto call(const Handler& handler, db::Tx& tx, const Who&, const Req& body, const http::Request& request) const {
    return handler(tx, body, request);
  }
  http::Response refuse(const HttpError& error) const;
  http::Response commit_failed(const db::DbError& error) const;
  http::Response internal() const;
};

}  // namespace detail

template <class Handler, class Prepare = NoPrepare>
http::Handler auth_endpoint(EdgeContext edge, AuthGate gate, Handler handler, Prepare prepare = {}) {
  using Req = detail::HandlerArg<Handler, 1>;
  using Result = std::invoke_result_t<const Handler&, db::Tx&, const Req&, const http::Request&>;
  static_assert(detail::kIsExpected<Result> && std::is_same_v<typename Result::error_type, HttpError>,
                "an auth handler is std::expected<Answer, HttpError> f(db::Tx&, const Body&, const http::Request&)");
  auto family = detail::with_prepare(detail::AuthFamily{gate}, std::move(prepare));
  return detail::endpoint<decltype(family), Req>(std::move(family), std::move(edge), std::move(handler));
}

}  // namespace zizo::server::edge
