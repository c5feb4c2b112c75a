#pragma once
// The table, function and file gateway's area on the request road
// (edge/road.hpp). A gateway handler is a plain function of the transaction,
// the caller, what its reader read and the request:
//
//   std::expected<http::Response, HttpError> write_rows(db::Tx& tx, const Caller& caller,
//                                                       const api::json::Value& rows, const http::Request& request);
//   router.route("/rest/v1/{table}", {"POST", "PATCH"}, gateway.serve(rest::gateway_job(write_rows)));
//
// The road: the caller first (api_caller: a refused token or a support session
// is 401 "PGRST301"); then the reader (for `gateway_job`, the body read as JSON
// whatever its content type says, 400 "PGRST100" "body is not JSON: ..."
// otherwise, or nothing for NoBody); the transaction runs as the caller
// (begin_as). Errors are written as the general body {code, details, hint,
// message}; a failed commit is answered as the database refused it
// (rest::db_error_response, so a serialization failure at commit is 409); an
// internal failure is logged and answered 500 "ZIZO500" "Server error".

#include "zizo/api/json/document.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/edge/wire.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/http_error.hpp"

#include <memory>
#include <string>
#include <type_traits>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::rest {

class GatewayArea {
 public:
  using Error = HttpError;

  GatewayArea(std::string signing_secret, std::shared_ptr<db::Pool> pool);
  static GatewayArea of(const AppState& state);

  // A route on the gateway's road.
  http::Handler serve(edge::Job<Caller, HttpError> job) const;

  bool caller_first() const { return true; }
  std::expected<Caller, http::Response> who(const http::Request& request, std::type_identity<Caller>) const;
  std::expected<db::Tx, db::DbError> begin(const Caller& caller, bool one_snapshot) const;
  http::Response refused(const HttpError& error) const;
  http::Response begin_failed(const db::DbError& error) const;
  http::Response commit_failed(const db::DbError& error, const Caller& caller) const;
  http::Response internal() const;

 private:
  std::string signing_secret_;
  std::shared_ptr<db::Pool> pool_;
};

// A gateway body: JSON whatever the content type says, or nothing for NoBody.
std::expected<api::json::Value, http::Response> json_body(const http::Request& request);
template <class Req>
std::expected<Req, http::Response> gateway_read(const http::Request& request) {
  static_assert(std::is_same_v<Req, edge::NoBody> || std::is_same_v<Req, api::json::Value>,
                "a gateway body is a JSON value (or NoBody)");
  if constexpr (std::is_same_v<Req, edge::NoBody>)
    return edge::NoBody{};
  else
    return json_body(request);
}

// A typed gateway route: std::expected<Answer, HttpError> handler(db::Tx&, const
// Caller&, const Req&, const http::Request&), with `Read` (a gateway body
// unless the route reads more before its transaction: gateway_job<read>(handler)).
template <auto Read, class Handler>
edge::Job<Caller, HttpError> gateway_job(Handler handler) {
  static_assert(edge::kAnswersOr<Handler, HttpError>,
                "a gateway handler is std::expected<Answer, HttpError> "
                "f(db::Tx&, const Caller&, const Req&, const http::Request&)");
  return edge::typed_job<HttpError, Read>(std::move(handler));
}
template <class Handler>
edge::Job<Caller, HttpError> gateway_job(Handler handler) {
  return gateway_job<gateway_read<edge::HandlerArg<Handler, 2>>>(std::move(handler));
}

}  // namespace zizo::server::rest
