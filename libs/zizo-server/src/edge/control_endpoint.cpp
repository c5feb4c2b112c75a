/*
 * Supplies the control centre's side of the shared endpoint: reading the call, checking the
 * session, doing the slow work ahead of the transaction, and turning errors into responses. What
 * prepare makes is stored in the request, from where the handler picks it up inside the
 * transaction.
 */
#include "control_endpoint.hpp"

#include "../control/session.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/desk/portal/client_address.hpp"

namespace zizo::server::edge {

// The peer, the headers and the configured trusted proxies together decide the address. An empty
// one becomes none, so callers need to test for absence only.
std::optional<std::string> control_client_address(const AppState& state, const http::Request& request) {
  auto address = desk::portal::client_address(request.peer, request.headers, state.config.trusted_proxies);
  if (address.empty()) return std::nullopt;
  return address;
}

namespace detail {

// Static and free of state, since the body is read before there is an operator to speak of.
std::expected<api::control::Call, http::Response> ControlFamily::call_body(const http::Request& request) {
  auto call = api::control::read_call(request.body);
  if (!call)
    return std::unexpected(ApiError{ErrorCode::ControlRefused, "That request was not understood."}.into_response());
  return std::move(*call);
}

// The result is the refusal, so nullopt means success and the request may go on.
std::optional<http::Response> ControlFamily::prepare(const Who& who, control::Request& request,
                                                     const http::Request&) const {
  auto prepared = control::prepare(*state, who, request.body);
  if (!prepared) return prepared.error().into_response();
  // Must be set before the handler runs, as the handler is given this same request.
  request.ready = std::move(*prepared);
  return std::nullopt;
}

std::string ControlFamily::json_of(const control::Reply& reply) const { return control::reply_json(reply); }

std::expected<ControlFamily::Who, http::Response> ControlFamily::caller(const EdgeContext&,
                                                                        const http::Request& request) const {
  // A request without a bearer token is checked with an empty one, so check words the refusal in
  // that case too. The client address goes along with the token.
  auto found =
      control::check(*state, bearer_token(request.headers).value_or(""), control_client_address(*state, request));
  if (!found) return std::unexpected(found.error().into_response());
  return std::move(*found);
}

// The operator plays no part in opening the transaction; the handler receives them as its own
// argument.
std::expected<db::Tx, db::DbError> ControlFamily::begin(const EdgeContext& edge, const Who&) const {
  return begin_control(*edge.pool, db::Start::WithFirstStatement);
}

http::Response ControlFamily::begin_failed(const db::DbError& error) const {
  return control_internal_error(error).into_response();
}

http::Response ControlFamily::refuse(const ApiError& error) const { return error.into_response(); }

http::Response ControlFamily::commit_failed(const db::DbError& error) const {
  return control_internal_error(error).into_response();
}

// Carries no message, so nothing about the cause is put into the answer.
http::Response ControlFamily::internal() const { return ApiError{ErrorCode::Internal, std::nullopt}.into_response(); }

}  // namespace detail
}  // namespace zizo::server::edge
