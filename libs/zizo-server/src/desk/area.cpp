/*
 * Carries what surrounds a desk request's own handler: who is calling, the transaction the work
 * runs in, and the HTTP answer for each way a step can fail. One area holds the signing secret,
 * the shared connection pool and an optional request counter, taken from the program's state. It
 * hands itself and a typed job to the common road, and its failures all leave as ApiError
 * responses.
 */
#include "zizo/server/desk/area.hpp"

#include "zizo/server/edge/road.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::desk {

DeskArea::DeskArea(std::string signing_secret, std::shared_ptr<db::Pool> pool,
                   std::shared_ptr<const ClinicRequestCounter> counter)
    : signing_secret_(std::move(signing_secret)), pool_(std::move(pool)), counter_(std::move(counter)) {}

DeskArea DeskArea::of(const AppState& state) {
  // Desk requests are counted where the program keeps a counter (the cloud).
  return DeskArea(state.signing_secret, state.pool, state.clinic_requests);
}

http::Handler DeskArea::serve(edge::Job<Caller, ApiError> job) const { return edge::on_road(*this, std::move(job)); }

http::Response DeskArea::body_refused(const api::json::Error& error) {
  return ApiError{ErrorCode::Internal, error.what()}.into_response();
}

// The caller comes from the request headers, checked with the signing secret. A request is counted
// only once its caller is accepted; without a counter this step is skipped.
std::expected<Caller, http::Response> DeskArea::who(const http::Request& request, std::type_identity<Caller>) const {
  auto caller = signed_in_caller(signing_secret_, request.headers);
  if (!caller) return std::unexpected(caller.error().into_response());
  if (counter_) counter_->count_clinic_request(CounterTable::Desk, *claim_sub(*caller));
  return std::move(*caller);
}

// BEGIN travels with the first statement, so a success here doesn't yet mean that the database has
// accepted the transaction.
std::expected<db::Tx, db::DbError> DeskArea::begin(const Caller& caller, bool one_snapshot) const {
  return begin_as(*pool_, caller, db::Start::WithFirstStatement, one_snapshot);
}

http::Response DeskArea::refused(const ApiError& error) const { return error.into_response(); }

http::Response DeskArea::begin_failed(const db::DbError& error) const {
  return desk_internal_error(error).into_response();
}

// Also answers a COMMIT whose outcome is unknown, so this response doesn't prove that nothing was
// saved.
http::Response DeskArea::commit_failed(const db::DbError& error, const Caller&) const {
  return desk_internal_error(error).into_response();
}

http::Response DeskArea::internal() const { return ApiError{ErrorCode::Internal, std::nullopt}.into_response(); }

}  // namespace zizo::server::desk

// The job of every typed desk route, made here once.
template zizo::server::edge::Job<zizo::server::Caller, zizo::server::ApiError> zizo::server::edge::job(
    zizo::server::edge::Steps<zizo::server::Caller, zizo::server::ApiError>);
