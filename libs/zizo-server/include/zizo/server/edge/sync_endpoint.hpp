#pragma once
// The cloud sync service's endpoint adapter. A sync handler is a plain
// function of its service-role transaction, who passed the route's gate and
// its body:
//
//   std::expected<Reserved, HttpError> reserve(db::Tx& tx, const PairedWorkstation& ws, const Reserve& body);
//   routes.route("/reserve", {"POST"}, edge::sync_endpoint(edge, edge::WorkstationGate{}, reserve));
//
// The road: the body (or edge::WithQuery<...>) is read first and refused in
// plain text as the hosted convention's reader does (415, 400 "Failed to parse
// the request body as JSON: ...", 422 "Failed to deserialize the JSON body into
// the target type: ...", 400 "Failed to deserialize query string: ..."),
// whatever the headers; then the gate: a paired workstation (its versions and
// token, counted for its clinic), or for pairing the clinic's signed-in
// administrator; then a service-role transaction (begin_service). Errors are
// the general body {code, details, hint, message} with the codes
// "ZIZO-SYNC-{status}"; a database failure is logged and answered 500
// "ZIZO500" "Server error". A route whose requests need slow work (bcrypt)
// passes `prepare` and reads a WithReady: given the gate's pass, the request
// and the HTTP request, it gives std::expected<void, HttpError> and fills the
// request's `ready`, after the gate and before the transaction, with no
// connection held.

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/sync/cloud/gate.hpp"

namespace zizo::server::edge {

// A paired workstation that is not revoked, with versions the cloud speaks.
struct WorkstationGate {
  using Who = sync::cloud::PairedWorkstation;
  static std::expected<Who, HttpError> check(const EdgeContext& edge, const http::Request& request);
};

// A signed-in person (role "authenticated" with a `sub`): whether they are
// their clinic's administrator is the handler's to find in its transaction.
// A refused token is 401 "PGRST301", no person 401 "ZIZO-SYNC-401" "Sign in as
// the clinic's administrator".
struct SignedInGate {
  using Who = Caller;
  static std::expected<Who, HttpError> check(const EdgeContext& edge, const http::Request& request);
};

namespace detail {

std::expected<db::Tx, db::DbError> sync_transaction(const EdgeContext& edge);
http::Response sync_internal(const db::DbError& error);
http::Response sync_internal();

template <class Gate>
struct SyncFamily {
  using Who = typename Gate::Who;
  static constexpr bool kCallerFirst = false;

  template <class Req>
  std::expected<Req, http::Response> body(const http::Request& request) const {
    return read_json_body<Req>(request);
  }
  std::expected<Who, http::Response> caller(const EdgeContext& edge, const http::Request& request) const {
    auto who = Gate::check(edge, request);
    if (!who) return std::unexpected(who.error().into_response());
    return std::move(*who);
  }
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Who&) const { return sync_transaction(edge); }
  http::Response begin_failed(const db::DbError& error) const { return sync_internal(error); }
  template <class Handler, class Req>
  auto call(const Handler& handler, db::Tx& tx, const Who& who, const Req& body, const http::Request&) const {
    return handler(tx, who, body);
  }
  http::Response refuse(const HttpError& error) const { return error.into_response(); }
  http::Response commit_failed(const db::DbError& error) const { return sync_internal(error); }
  http::Response internal() const { return sync_internal(); }
};

}  // namespace detail

template <class Gate, class Handler, class Prepare = NoPrepare>
http::Handler sync_endpoint(EdgeContext edge, Gate, Handler handler, Prepare prepare = {}) {
  using Req = detail::HandlerArg<Handler, 2>;
  using Who = typename Gate::Who;
  using Result = std::invoke_result_t<const Handler&, db::Tx&, const Who&, const Req&>;
  static_assert(detail::kIsExpected<Result> && std::is_same_v<typename Result::error_type, HttpError>,
                "a sync handler is std::expected<Answer, HttpError> f(db::Tx&, const Who&, const Body&)");
  auto family = detail::with_prepare(detail::SyncFamily<Gate>{}, std::move(prepare));
  return detail::endpoint<decltype(family), Req>(std::move(family), std::move(edge), std::move(handler));
}

}  // namespace zizo::server::edge
