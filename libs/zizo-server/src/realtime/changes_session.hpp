#pragma once
// The desks' change feed: the name of every table of the desk's clinic that
// changes, as it changes, and a ping every 30 seconds while the desk is heard;
// "signed_out" and the end once the token's rights lapse.

#include "zizo/server/realtime/caller_clinic.hpp"
#include "zizo/server/state.hpp"

#include "recheck.hpp"
#include "rights_watch.hpp"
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
asio::awaitable<void> desk_reads(Socket<Stream>& socket, Clock::time_point& last_heard, std::size_t message_bytes) {
  co_await asio::this_coro::throw_if_cancelled(false);
  beast::flat_buffer buffer;
  while (co_await read_message(socket, buffer, message_bytes)) {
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

inline const std::string kSignedOut = "signed_out";

// One feed's caller for the rights watch: the token of its query string, the
// only one it ever has.
class DeskFeedRights {
 public:
  DeskFeedRights(RealtimeHub& hub, std::uint64_t feed_id, FrameQueue& queue, std::string token, CallerClinic rights)
      : hub_(hub), feed_id_(feed_id), queue_(queue), token_(std::move(token)), rights_(std::move(rights)) {}

  const CallerClinic* rights() const { return signed_out_ ? nullptr : &rights_; }
  const std::string& token() const { return token_; }
  std::uint64_t token_version() const { return 0; }
  bool signed_out() const { return signed_out_; }

  // Rights that lapse, or a look that finds another clinic, end the feed: the
  // writer, woken by a tick, says "signed_out" next.
  void adopt(Checked checked) {
    if (checked && checked->clinic == rights_.clinic) {
      rights_ = std::move(*checked);
      return;
    }
    signed_out_ = true;
    hub_.remove_desk(feed_id_);
    queue_.push(kTick);
  }

 private:
  RealtimeHub& hub_;
  std::uint64_t feed_id_;
  FrameQueue& queue_;
  std::string token_;
  CallerClinic rights_;
  bool signed_out_ = false;
};

template <class Stream>
asio::awaitable<void> desk_writes(Socket<Stream>& socket, FrameQueue& queue, const Clock::time_point& last_heard,
                                  const DeskFeedRights& rights) {
  co_await asio::this_coro::throw_if_cancelled(false);
  while (auto table = co_await queue.next()) {
    if (rights.signed_out()) {
      co_await write_text(socket, kSignedOut);
      break;
    }
    if (!table->empty()) {
      if (!co_await write_text(socket, *table)) break;
    } else if (Clock::now() - last_heard > kDeskSilence || !co_await ping(socket)) {
      break;
    }
  }
  queue.close();
  drop_connection(socket);
}

// Refuses a feed its user may not hold besides their others, saying why in
// the close frame.
template <class Stream>
asio::awaitable<void> refuse_feed(Socket<Stream>& socket, std::size_t most) {
  beast::get_lowest_layer(socket).expires_after(kWriteDeadline);
  co_await socket.async_close(
      websocket::close_reason(websocket::close_code::try_again_later,
                              "Too many realtime sockets for one user: at most " + std::to_string(most)),
      kAwait);
}

template <class Stream>
asio::awaitable<void> changes_session(Stream& stream, beast::flat_buffer& buffered, const http::Request& request,
                                      std::shared_ptr<const AppState> state, std::string token, OnEnd on_end) {
  using namespace boost::asio::experimental::awaitable_operators;
  Socket<Stream> socket(stream);
  const auto& limits = state->config.realtime;
  if (!co_await accept(socket, request, buffered, std::chrono::seconds(0))) co_return;
  auto caller = co_await caller_clinic(*state, token);
  if (!caller || !caller->clinic) {
    co_await write_text(socket, kSignedOut);
    co_return;
  }
  auto& hub = state->realtime;
  const auto holder = socket_holder(*caller);
  if (!hub.hold_socket(holder, limits.sockets_per_user)) {
    co_await refuse_feed(socket, limits.sockets_per_user);
    co_return;
  }
  auto feed_id = hub.take_id();
  auto executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<FrameQueue>(executor);
  auto recheck = std::make_shared<Recheck>(executor);
  OverflowCloser closer(executor, socket, *queue);
  hub.add_desk(feed_id, queue, *caller->clinic, caller->help ? recheck : nullptr);
  Registered registered{[&hub, feed_id, queue, holder] {
    hub.remove_desk(feed_id);
    hub.release_socket(holder);
    queue->close();
  }};
  DeskFeedRights rights(hub, feed_id, *queue, std::move(token), std::move(*caller));
  // A feed ends by the end of its connection, however the server ends it.
  EndedByServer ended(std::move(on_end), [&queue = *queue](http::Ending) { queue.close(); });
  // The ping goes right after "ready", before any change can: a tick queued
  // alongside the feed could fall behind the first changes.
  const std::string ready = "ready";
  if (!co_await write_text(socket, ready) || !co_await ping(socket)) co_return;
  auto last_heard = Clock::now();
  socket.control_callback([&last_heard](websocket::frame_type, beast::string_view) { last_heard = Clock::now(); });
  co_await (desk_reads(socket, last_heard, limits.message_bytes) || desk_writes(socket, *queue, last_heard, rights) ||
            desk_ticks(*queue) || watch_rights(*state, rights, *recheck));
}

}  // namespace zizo::server::realtime::detail
