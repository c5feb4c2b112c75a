/*
 * Gives the auth routes their own steps of a request: who may call, which transaction the work
 * runs in, and how a failure is answered. Failures become an HttpError and leave through
 * auth_error_response, so they share one response format.
 */
#include "zizo/server/edge/auth_endpoint.hpp"

namespace zizo::server::edge::detail {
namespace {

http::Response answer(HttpError error) { return auth_error_response(std::unexpected(std::move(error))); }

}  // namespace

std::expected<AuthFamily::Who, http::Response> AuthFamily::caller(const EdgeContext& edge,
                                                                  const http::Request& request) const {
  // An open route returns before the headers are looked at, so a missing or bad token does not
  // fail it.
  if (gate == AuthGate::Anyone) return Who{};
  // Whatever is wrong with the token, the administration routes say only this.
  auto caller = api_caller(edge.signing_secret, request.headers);
  if (!caller || caller->role != "service_role")
    return std::unexpected(answer(HttpError(403, "not_admin", "User not allowed")));
  return Who{};
}

// The caller is ignored: the transaction runs as the service for open and administration routes
// alike, so the gate in caller is the only check made here.
std::expected<db::Tx, db::DbError> AuthFamily::begin(const EdgeContext& edge, const Who&) const {
  return begin_service(*edge.pool, db::Start::WithFirstStatement);
}

http::Response AuthFamily::begin_failed(const db::DbError& error) const { return answer(internal_error(error)); }

http::Response AuthFamily::refuse(const HttpError& error) const { return answer(error); }

http::Response AuthFamily::commit_failed(const db::DbError& error) const { return answer(internal_error(error)); }

http::Response AuthFamily::internal() const { return answer(HttpError(500, "ZIZO500", "Server error")); }

}  // namespace zizo::server::edge::detail
