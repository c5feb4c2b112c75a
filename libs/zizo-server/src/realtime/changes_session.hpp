#pragma once
// The desks' change feed: the name of every table of the desk's clinic that
// changes, as it changes, and a ping every 30 seconds while the desk is heard.

#include "zizo/server/realtime/caller_clinic.hpp"
#include "zizo/server/state.hpp"

#include "websocket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace zizo::server::realtime::detail {

inline constexpr std::chrono::seconds kPingPeriod{30};
// A desk not heard for longer than this is gone; it is noticed at the next ping.
inline constexpr std::chrono::seconds kDeskSilence{90};

using Clock = std::chrono::steady_clock;

template <class Stream>
asio::awaitable<void> desk_reads(Socket<Stream>& socket, Clock::time_point& last_heard) {
  co_await asio::this_coro::throw_if_cancelled(false);
  beast::flat_buffer buffer;
  while (true) {
    read_without_deadline(socket);
    auto [error, size] = co_await socket.async_read(buffer, kAwait);
    if (error) break;
    buffer.consume(buffer.size());
    last_heard = Clock::now();
  }
  drop_connection(socket);
}

// The ping timer's ticks go through the feed's own queue, so the writer
// waits on one thing and never drops a table name for a tick.
inline const std::string kTick;

inline asio::awaitable<void> desk_ticks(FrameQueue& queue) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer ticker(co_await asio::this_coro::executor);
  // The first ping went with "ready".
  for (auto next = Clock::now() + kPingPeriod;; next += kPingPeriod) {
    ticker.expires_at(next);
    auto [error] = co_await ticker.async_wait(kAwait);
    if (error || queue.push(kTick) != FrameQueue::Pushed::Queued) co_return;
  }
}

template <class Stream>
asio::awaitable<bool> ping(Socket<Stream>& socket) {
  beast::get_lowest_layer(socket).expires_after(kWriteDeadline);
  auto [error] = co_await socket.async_ping({}, kAwait);
  co_return !error;
}

template <class Stream>
asio::awaitable<void> desk_writes(Socket<Stream>& socket, FrameQueue& queue, const Clock::time_point& last_heard) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (auto table = co_await queue.next()) {
    if (!table->empty()) {
      if (!co_await write_text(socket, *table)) break;
    } else if (Clock::now() - last_heard > kDeskSilence || !co_await ping(socket)) {
      break;
    }
  }
  queue.close();
  drop_connection(socket);
}

template <class Stream>
asio::awaitable<void> changes_session(Stream& stream, beast::flat_buffer& buffered, const http::Request& request,
                                      std::shared_ptr<const AppState> state, std::string token) {
  using namespace boost::asio::experimental::awaitable_operators;
  Socket<Stream> socket(stream);
  if (!co_await accept(socket, request, buffered, std::chrono::seconds(0))) co_return;
  auto caller = co_await caller_clinic(*state, std::move(token));
  if (!caller || !caller->clinic) {
    const std::string signed_out = "signed_out";
    co_await write_text(socket, signed_out);
    co_return;
  }
  auto& hub = state->realtime;
  auto feed_id = hub.take_id();
  auto executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<FrameQueue>(executor);
  OverflowCloser closer(executor, socket, *queue);
  hub.add_desk(feed_id, queue, *caller->clinic);
  Registered registered{[&hub, feed_id, queue] {
    hub.remove_desk(feed_id);
    queue->close();
  }};
  const std::string ready = "ready";
  // The ping goes right after "ready", before any change can: a tick queued
  // alongside the feed could fall behind the first changes.
  if (!co_await write_text(socket, ready) || !co_await ping(socket)) co_return;
  auto last_heard = Clock::now();
  socket.control_callback([&last_heard](websocket::frame_type, beast::string_view) { last_heard = Clock::now(); });
  co_await (desk_reads(socket, last_heard) || desk_writes(socket, *queue, last_heard) || desk_ticks(*queue));
}

}  // namespace zizo::server::realtime::detail
