/*
 * Supplies the steps a gateway request needs around its own work: who calls, a transaction begun
 * as that caller, and a response for each way this can fail. serve hands the area and a job to
 * edge::on_road, and the other methods are the hooks of that road. Failures leave here as finished
 * HTTP responses, so HttpError and DbError are turned into responses at this boundary.
 */
#include "zizo/server/rest/area.hpp"

#include "zizo/server/edge/road.hpp"
#include "zizo/server/rest/gateway_statement.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::rest {

GatewayArea::GatewayArea(std::string signing_secret, std::shared_ptr<db::Pool> pool)
    : signing_secret_(std::move(signing_secret)), pool_(std::move(pool)) {}

GatewayArea GatewayArea::of(const AppState& state) { return GatewayArea(state.signing_secret, state.pool); }

http::Handler GatewayArea::serve(edge::Job<Caller, HttpError> job) const {
  return edge::on_road(*this, std::move(job));
}

std::expected<Caller, http::Response> GatewayArea::who(const http::Request& request, std::type_identity<Caller>) const {
  auto caller = api_caller(signing_secret_, request.headers);
  if (!caller) return std::unexpected(caller.error().into_response());
  return std::move(*caller);
}

std::expected<db::Tx, db::DbError> GatewayArea::begin(const Caller& caller, bool) const {
  return begin_as(*pool_, caller, db::Start::WithFirstStatement);
}

http::Response GatewayArea::refused(const HttpError& error) const { return error.into_response(); }

// A failed begin goes through internal_error, so unlike a failed commit it gets no status chosen
// by SQLSTATE.
http::Response GatewayArea::begin_failed(const db::DbError& error) const {
  return internal_error(error).into_response();
}

// The role matters for SQLSTATE 42501 alone: "anon" gets 401, another role 403.
http::Response GatewayArea::commit_failed(const db::DbError& error, const Caller& caller) const {
  return db_error_response(error, caller.role == "anon").into_response();
}

http::Response GatewayArea::internal() const { return HttpError(500, "ZIZO500", "Server error").into_response(); }

std::expected<api::json::Value, http::Response> json_body(const http::Request& request) {
  auto value = api::json::parse(request.body);
  if (!value)
    return std::unexpected(
        HttpError::with_message(400, "PGRST100", "body is not JSON: " + value.error().what()).into_response());
  return std::move(*value);
}

}  // namespace zizo::server::rest
