/*
 * Supplies the control centre's side of the shared request road: serve hands a job to
 * edge::on_road together with this area, whose other methods identify the caller, open the
 * transaction and turn each kind of failure into a response.
 */
#include "area.hpp"

#include "session.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/edge/road.hpp"
#include "zizo/server/http/client_address.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::control {

ControlArea::ControlArea(std::shared_ptr<const AppState> state) : state_(std::move(state)) {}

http::Handler ControlArea::serve(edge::Job<ControlCaller, ApiError> job) const {
  return edge::on_road(*this, std::move(job));
}

// A request without a bearer token is checked with an empty one, so check alone decides the
// refusal.
std::expected<ControlCaller, http::Response> ControlArea::who(const http::Request& request,
                                                              std::type_identity<ControlCaller>) const {
  auto found = check(*state_, bearer_token(request.headers).value_or(""), client_address(*state_, request));
  if (!found) return std::unexpected(found.error().into_response());
  return std::move(*found);
}

// Neither argument has an effect here: each control call gets the same settings, whoever asks.
std::expected<db::Tx, db::DbError> ControlArea::begin(const ControlCaller&, bool) const {
  return begin_control(*state_->pool, db::Start::WithFirstStatement);
}

http::Response ControlArea::refused(const ApiError& error) const { return error.into_response(); }

http::Response ControlArea::begin_failed(const db::DbError& error) const {
  return control_internal_error(error).into_response();
}

http::Response ControlArea::commit_failed(const db::DbError& error, const ControlCaller&) const {
  return control_internal_error(error).into_response();
}

http::Response ControlArea::internal() const { return ApiError{ErrorCode::Internal, std::nullopt}.into_response(); }

// An unknown address becomes nullopt, so sessions and audit rows don't receive an empty text.
std::optional<std::string> client_address(const AppState& state, const http::Request& request) {
  auto address = http::client_address(request.peer, request.headers, state.config.trusted_proxies);
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace zizo::server::control
