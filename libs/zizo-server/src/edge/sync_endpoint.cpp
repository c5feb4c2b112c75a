/*
 * Decides who may use a sync endpoint, and gives those endpoints their transaction and their
 * answers to internal failures. One gate resolves a paired workstation through the database pool,
 * the other reads a caller from the request headers; both refuse with an HttpError.
 */
#include "zizo/server/edge/sync_endpoint.hpp"

namespace zizo::server::edge {

std::expected<WorkstationGate::Who, HttpError> WorkstationGate::check(const EdgeContext& edge,
                                                                      const http::Request& request) {
  return sync::cloud::paired_workstation(*edge.pool, edge.request_counter.get(), request.headers);
}

std::expected<SignedInGate::Who, HttpError> SignedInGate::check(const EdgeContext& edge, const http::Request& request) {
  auto caller = api_caller(edge.signing_secret, request.headers);
  if (!caller) return std::unexpected(std::move(caller.error()));
  // Getting a caller is not enough: one whose role is anon, or one without a sub claim, is refused
  // here with 401.
  if (caller->role != "authenticated" || !claim_sub(*caller))
    return std::unexpected(HttpError(401, "ZIZO-SYNC-401", "Sign in as the clinic's administrator"));
  return std::move(*caller);
}

namespace detail {

std::expected<db::Tx, db::DbError> sync_transaction(const EdgeContext& edge) {
  return begin_service(*edge.pool, db::Start::WithFirstStatement);
}

http::Response sync_internal(const db::DbError& error) { return internal_error(error).into_response(); }

http::Response sync_internal() { return HttpError(500, "ZIZO500", "Server error").into_response(); }

}  // namespace detail
}  // namespace zizo::server::edge
