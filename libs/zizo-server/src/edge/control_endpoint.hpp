#pragma once
// The control centre's endpoint adapter, on the road every family shares
// (endpoint.hpp). A control handler is a function of the call's transaction,
// the signed-in operator and the call:
//
//   std::expected<AfterCommitOr<Reply, ApiError>, ApiError> f(db::Tx& tx, const ControlCaller& caller,
//                                                             const Request& request);
//
// The body is read as one Call before anything else is looked at; any refusal
// of the reader is ControlRefused "That request was not understood.", its own
// text neither shown nor logged. The two sign-in steps are answered early,
// before any session is asked for; every other call needs a live confirmed
// session (SignedOut otherwise). Then the call's slow work (bcrypt) is done
// with no connection held (control::prepare), and the call runs in
// begin_control's transaction with what that work made.
// An ApiError rolls the transaction back and is answered with its status
// (403 NotAllowed, 401 SignedOut, 500 Internal, 422 the rest).

#include "../control/caller.hpp"
#include "../control/prepare.hpp"
#include "../control/reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server::edge {

namespace detail {

struct ControlFamily {
  using Who = control::ControlCaller;
  static constexpr bool kCallerFirst = false;
  std::shared_ptr<const AppState> state;

  template <class Req>
  std::expected<Req, http::Response> body(const http::Request& request) const {
    static_assert(std::is_same_v<Req, api::control::Call>, "a control route reads one Call");
    return call_body(request);
  }
  std::optional<http::Response> prepare(const Who& who, control::Request& request, const http::Request&) const;
  std::string json_of(const control::Reply& reply) const;
  std::expected<Who, http::Response> caller(const EdgeContext& edge, const http::Request& request) const;
  std::expected<db::Tx, db::DbError> begin(const EdgeContext& edge, const Who& who) const;
  http::Response begin_failed(const db::DbError& error) const;
  template <class Handler, class Req>
  auto call(const Handler& handler, db::Tx& tx, const Who& who, const Req& body, const http::Request&) const {
    return handler(tx, who, body);
  }
  http::Response refuse(const ApiError& error) const;
  http::Response commit_failed(const db::DbError& error) const;
  http::Response internal() const;

  static std::expected<api::control::Call, http::Response> call_body(const http::Request& request);
};

}  // namespace detail

// The address a control request comes from, as sessions and audit rows keep it.
std::optional<std::string> control_client_address(const AppState& state, const http::Request& request);

template <class Handler, class Early>
http::Handler control_endpoint(std::shared_ptr<const AppState> state, Handler handler, Early early) {
  EdgeContext edge{state->signing_secret, state->pool, nullptr};
  return detail::endpoint<detail::ControlFamily, control::Request>(
      detail::ControlFamily{std::move(state)}, std::move(edge), std::move(handler), std::move(early));
}

}  // namespace zizo::server::edge
