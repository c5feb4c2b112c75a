#pragma once
// The authentication service's area on the request road (edge/road.hpp). An
// auth handler is a plain function of its service-role transaction, its body
// and the request (for the query, the path, the bearer token and the peer); it
// finds the user itself where its route acts for one:
//
//   std::expected<SessionReply, HttpError> token(db::Tx& tx, const TokenBody& body, const http::Request& request);
//   routes.route("/token", {"POST"}, auth.serve(auth::auth_job<auth::Anyone>(token)));
//
// The road: a JSON body is read first, refused in plain text as the hosted
// convention's reader does (415 without a JSON content type, 400 for text that
// is not JSON, 422 for JSON of another shape; edge/wire.hpp); then who may ask
// (the route's gate); then a service-role transaction without a statement
// timeout (begin_service). Errors are written as the authentication body
// {code, error_code, msg}; an internal failure is logged and answered 500
// "ZIZO500" "Server error". A route that reads its query takes WithQuery<Body>
// (the query is read, and refused, before the body); one that answers
// otherwise than JSON 200 (204, a redirect) returns an http::Response. A route
// whose requests need slow work (bcrypt) passes `prepare` and reads a
// WithReady: given the request and the HTTP request, it gives
// std::expected<void, HttpError> and fills the request's `ready`, after the
// gate and before the transaction, with no connection held.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/edge/wire.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/http_error.hpp"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::auth {

// Who may reach a route, its gate: anyone (sign-in, sign-up, codes; a route
// acting for a user checks the bearer token itself), or only a service-role
// token (the administration routes; anything else is 403 "not_admin" "User not
// allowed", whatever is wrong with the token). The transaction runs as the
// service either way; the handler knows its user.
struct Asker {};
struct Anyone : Asker {};
struct ServiceRole : Asker {};

class AuthArea {
 public:
  using Error = HttpError;

  AuthArea(std::string signing_secret, std::shared_ptr<db::Pool> pool);
  static AuthArea of(const AppState& state);

  // A route on the authentication service's road, behind its gate.
  http::Handler serve(edge::Job<Anyone, HttpError> job) const;
  http::Handler serve(edge::Job<ServiceRole, HttpError> job) const;

  bool caller_first() const { return false; }
  std::expected<Anyone, http::Response> who(const http::Request& request, std::type_identity<Anyone>) const;
  std::expected<ServiceRole, http::Response> who(const http::Request& request, std::type_identity<ServiceRole>) const;
  std::expected<db::Tx, db::DbError> begin(const Asker& asker, bool one_snapshot) const;
  http::Response refused(const HttpError& error) const;
  http::Response begin_failed(const db::DbError& error) const;
  http::Response commit_failed(const db::DbError& error, const Asker& asker) const;
  http::Response internal() const;

 private:
  std::string signing_secret_;
  std::shared_ptr<db::Pool> pool_;
};

// A typed auth route behind `Gate` (Anyone or ServiceRole):
// std::expected<Answer, HttpError> handler(db::Tx&, const Body&, const
// http::Request&), and the route's prepare step where it has one.
template <class Gate, class Handler>
edge::Job<Gate, HttpError> auth_job(
    Handler handler,
    std::function<std::expected<void, HttpError>(edge::HandlerArg<Handler, 1>&, const http::Request&)> prepare = {}) {
  static_assert(edge::kAnswersOr<Handler, HttpError>,
                "an auth handler is std::expected<Answer, HttpError> f(db::Tx&, const Body&, const http::Request&)");
  using Req = edge::HandlerArg<Handler, 1>;
  using Answer = typename edge::HandlerResult<Handler>::value_type;
  edge::Steps<Gate, HttpError> steps{
      edge::read_held<Req, edge::hosted_read<Req>>,
      [handler = std::move(handler)](db::Tx& tx, const Gate&, edge::Held& held,
                                     const http::Request& request) -> std::expected<edge::Held, HttpError> {
        auto answer = handler(tx, held.as<Req>(), request);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return edge::Held::of(std::move(*answer));
      },
      edge::answer_held<Answer, HttpError, edge::usual_writer<edge::WrittenOf<Answer>>()>};
  if (prepare)
    steps.prepare = [prepare = std::move(prepare)](const Gate&, edge::Held& held, const http::Request& request) {
      return prepare(held.as<Req>(), request);
    };
  return edge::job(std::move(steps));
}

}  // namespace zizo::server::auth
