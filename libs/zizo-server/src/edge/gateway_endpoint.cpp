/*
 * Supplies the steps for one gateway request: work out the caller from the request headers, open a
 * transaction as that caller, and turn a failure at any step into an http::Response. The caller
 * step renders its own refusal, so its error type is already a Response.
 */
#include "zizo/server/edge/gateway_endpoint.hpp"

#include "zizo/server/rest/gateway_statement.hpp"

namespace zizo::server::edge::detail {

std::expected<Caller, http::Response> GatewayFamily::caller(const EdgeContext& edge,
                                                            const http::Request& request) const {
  auto caller = api_caller(edge.signing_secret, request.headers);
  if (!caller) return std::unexpected(caller.error().into_response());
  return std::move(*caller);
}

std::expected<db::Tx, db::DbError> GatewayFamily::begin(const EdgeContext& edge, const Caller& caller) const {
  return begin_as(*edge.pool, caller, db::Start::WithFirstStatement);
}

http::Response GatewayFamily::begin_failed(const db::DbError& error) const {
  return internal_error(error).into_response();
}

http::Response GatewayFamily::refuse(const HttpError& error) const { return error.into_response(); }

// Tells the mapping whether the role is anon, so the same database error can be answered
// differently for that role.
http::Response GatewayFamily::commit_failed(const db::DbError& error, const Caller& caller) const {
  return rest::db_error_response(error, caller.role == "anon").into_response();
}

http::Response GatewayFamily::internal() const { return HttpError(500, "ZIZO500", "Server error").into_response(); }

// The parser's own text goes to the client, unlike the database failures above, which pass through
// internal_error.
http::Response GatewayFamily::body_refused(const api::json::Error& error) {
  return HttpError::with_message(400, "PGRST100", "body is not JSON: " + error.what()).into_response();
}

}  // namespace zizo::server::edge::detail
