#include "zizo/server/edge/desk_endpoint.hpp"

namespace zizo::server::edge::detail {

std::expected<Caller, http::Response> DeskFamily::caller(const EdgeContext& edge, const http::Request& request) const {
  auto caller = signed_in_caller(edge.signing_secret, request.headers);
  if (!caller) return std::unexpected(caller.error().into_response());
  if (edge.request_counter) edge.request_counter->count_clinic_request(CounterTable::Desk, *claim_sub(*caller));
  return std::move(*caller);
}

std::expected<db::Tx, db::DbError> DeskFamily::begin(const EdgeContext& edge, const Caller& caller) const {
  return begin_as(*edge.pool, caller, db::Start::WithFirstStatement);
}

http::Response DeskFamily::begin_failed(const db::DbError& error) const {
  return desk_internal_error(error).into_response();
}

http::Response DeskFamily::refuse(const ApiError& error) const { return error.into_response(); }

http::Response DeskFamily::commit_failed(const db::DbError& error) const {
  return desk_internal_error(error).into_response();
}

http::Response DeskFamily::internal() const { return ApiError{ErrorCode::Internal, std::nullopt}.into_response(); }

// What was wrong and where reaches the desk; nothing is logged for a bad request.
http::Response DeskFamily::body_refused(const api::json::Error& error) {
  return ApiError{ErrorCode::Internal, error.what()}.into_response();
}

}  // namespace zizo::server::edge::detail
