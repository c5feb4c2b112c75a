#pragma once
// A socket's caller checked for as long as the socket lives: looked at again
// when its rights lapse (the token's expiry, a support session's idle limit)
// and when the hub says its support session may have changed, never at a
// change it delivers. The look runs on the blocking pool.

#include "zizo/server/realtime/caller_clinic.hpp"

#include "recheck.hpp"
#include "websocket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace zizo::server::realtime::detail {

using Checked = std::expected<CallerClinic, Refused>;

inline bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

// `Session` gives rights() (the rights in force, or null), token() and
// token_version() (counted up at every new token), and adopt(Checked).
// Returns only when cancelled, with the session.
template <class Session>
asio::awaitable<void> watch_rights(const AppState& state, Session& session, Recheck& recheck) {
  using namespace boost::asio::experimental::awaitable_operators;
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer lapse(co_await asio::this_coro::executor);
  while (!cancelled(co_await asio::this_coro::cancellation_state)) {
    if (const CallerClinic* rights = session.rights()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(rights->until - std::chrono::system_clock::now());
      lapse.expires_after(std::max(left, std::chrono::milliseconds(0)));
    } else {
      lapse.expires_at(asio::steady_timer::time_point::max());
    }
    co_await (lapse.async_wait(kAwait) || recheck.wake().async_receive(kAwait));
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    const bool lapsed = session.rights() && std::chrono::system_clock::now() >= session.rights()->until;
    if (!recheck.take_help_changed() && !lapsed) continue;
    const auto version = session.token_version();
    auto checked = co_await caller_clinic(state, session.token());
    // A newer token was taken meanwhile: its own look decides.
    if (version == session.token_version()) session.adopt(std::move(checked));
  }
}

}  // namespace zizo::server::realtime::detail
