#pragma once
// The channel websocket's session: reads the client's frames one at a time,
// answers them through the socket's queue, and keeps the socket's
// subscriptions in the hub from its first frame to its end, for as long as
// the socket's token gives the right to them.

#include "zizo/api/json/document.hpp"
#include "zizo/server/realtime/caller_clinic.hpp"
#include "zizo/server/realtime/join.hpp"
#include "zizo/server/state.hpp"

#include "recheck.hpp"
#include "rights_watch.hpp"
#include "websocket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <functional>
#include <map>

namespace zizo::server::realtime::detail {

// A client silent this long loses its socket; a heartbeat every 30 seconds keeps it.
inline constexpr std::chrono::seconds kChannelSilence{90};

struct ClientFrame {
  api::json::Value join_ref;
  api::json::Value ref;
  std::string topic;
  std::string event;
  api::json::Value payload;
};

std::optional<ClientFrame> read_client_frame(std::string_view text);

class ChannelSession {
 public:
  // `idle` tells the server whether the socket may make way for a new
  // connection: it may while it holds no subscription and has taken in
  // whatever the client sent (a join counts from when its bytes arrived, and
  // until it is answered).
  ChannelSession(std::shared_ptr<const AppState> state, std::shared_ptr<FrameQueue> queue,
                 std::shared_ptr<Recheck> recheck, std::uint64_t socket_id, std::string token,
                 std::function<void(bool)> idle);
  ~ChannelSession();
  ChannelSession(const ChannelSession&) = delete;
  ChannelSession& operator=(const ChannelSession&) = delete;

  asio::awaitable<void> handle(std::string_view text);

  // What the rights watch reads and hands back.
  const CallerClinic* rights() const { return rights_ ? &*rights_ : nullptr; }
  const std::string& token() const { return token_; }
  std::uint64_t token_version() const { return token_version_; }
  // The socket's rights from now on: topics they no longer cover end. The
  // reason a join is refused when they give none.
  std::optional<std::string> adopt(Checked checked);

  // Whether a join ever succeeded on the socket.
  bool joined_any() const { return joined_any_; }

  // Whether the client sent bytes the session has yet to take in whole (the
  // stream's `on_heard`).
  void heard(bool unread);

 private:
  struct Topic {
    api::json::Value join_ref;
    std::vector<std::optional<SubscriptionFilter>> filters;
  };

  void reply(const ClientFrame& frame, std::string_view status, api::json::Value response);
  // Whether the payload's `access_token` replaced the token.
  bool take_token(const api::json::Value& payload);
  asio::awaitable<void> join(const ClientFrame& frame);
  asio::awaitable<void> access_token(const ClientFrame& frame);
  // The reason a join may not go ahead on this socket, if one stands.
  std::optional<std::string> over_limit(const ClientFrame& frame) const;
  // Counts the socket against the rights' user; false when they hold as many as one may.
  bool hold(const CallerClinic& rights);
  void release();
  void lapse(std::string_view message);
  // Ends a joined topic as the server ends a channel: a system frame with the
  // reason, then phx_close.
  void end_topic(std::map<std::string, Topic>::iterator topic, std::string_view message);
  void held_changed();
  void tell_idle();

  std::shared_ptr<const AppState> state_;
  std::shared_ptr<FrameQueue> queue_;
  std::shared_ptr<Recheck> recheck_;
  std::uint64_t socket_id_;
  std::string token_;
  std::uint64_t token_version_ = 0;
  std::optional<CallerClinic> rights_;
  std::optional<std::string> holder_;
  std::map<std::string, Topic> topics_;
  bool joined_any_ = false;
  std::function<void(bool)> idle_;
  bool holds_nothing_ = true;
  bool unread_ = false;
  bool told_idle_ = false;  // the server takes a connection over as not idle
};

template <class Stream>
asio::awaitable<void> channel_reads(Socket<Stream>& socket, ChannelSession& session, std::size_t message_bytes) {
  // A session that ends is not an error: every wait reports, none throws.
  co_await asio::this_coro::throw_if_cancelled(false);
  beast::flat_buffer buffer;
  while (co_await read_message(socket, buffer, message_bytes)) {
    if (socket.got_text()) {
      auto text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      co_await session.handle(text);
    } else {
      buffer.consume(buffer.size());
    }
  }
  drop_connection(socket);
}

// What a socket that holds no channel hears when it is closed to make room
// for a new connection at the server's cap.
inline constexpr std::string_view kMadeWay = "Too many connections: a socket that holds no channel makes way";
// What every channel socket hears at the start of a stop: going away, a
// client connects again, and reaches another copy of the server or this one
// once it is back.
inline constexpr std::string_view kStopping = "Server stopping: connect again";

inline websocket::close_reason ending_reason(http::Ending why) {
  if (why == http::Ending::MakeWay)
    return websocket::close_reason(websocket::close_code::policy_error, std::string(kMadeWay));
  return websocket::close_reason(websocket::close_code::going_away, std::string(kStopping));
}

// Ends a socket that has joined nothing `within` its opening: only a join
// needs a token, so this is how long anyone may hold a socket for nothing.
inline asio::awaitable<void> join_deadline(const ChannelSession& session, FrameQueue& queue, Closing& closing,
                                           std::chrono::seconds within) {
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer deadline(co_await asio::this_coro::executor, within);
  auto [error] = co_await deadline.async_wait(kAwait);
  if (error) co_return;
  if (!session.joined_any()) {
    closing = websocket::close_reason(websocket::close_code::policy_error,
                                      "No channel joined within " + std::to_string(within.count()) + " seconds");
    queue.close();
  }
  co_await until_cancelled();
}

template <class Stream>
asio::awaitable<void> channel_session(Stream& stream, beast::flat_buffer& buffered, const http::Request& request,
                                      std::shared_ptr<const AppState> state, std::string token, bool object_form,
                                      std::function<void(bool)> idle, OnEnd on_end) {
  using namespace boost::asio::experimental::awaitable_operators;
  Socket<Stream> socket(stream);
  const auto& limits = state->config.realtime;
  // Frames the client sent right behind its upgrade request wait in the
  // websocket's own buffer.
  const bool sent_early = buffered.size() > 0;
  if (!co_await accept(socket, request, buffered, kChannelSilence)) co_return;
  auto& hub = state->realtime;
  auto socket_id = hub.take_id();
  auto executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<FrameQueue>(executor);
  OverflowCloser closer(executor, socket, *queue);
  hub.add_channel(socket_id, queue);
  Registered registered{[&hub, socket_id, queue] {
    hub.remove_channel(socket_id);
    queue->close();
  }};
  auto recheck = std::make_shared<Recheck>(executor);
  ChannelSession session(state, queue, recheck, socket_id, std::move(token), std::move(idle));
  session.heard(sent_early);
  Heard heard(stream, [&session](bool unread) { session.heard(unread); });
  Closing closing;
  EndedByServer ended(std::move(on_end), [&queue = *queue, &closing](http::Ending why) {
    closing = ending_reason(why);
    queue.close();
  });
  co_await (channel_reads(socket, session, limits.message_bytes) ||
            socket_sender(queue, socket, object_form, closing) || watch_rights(*state, session, *recheck) ||
            join_deadline(session, *queue, closing, limits.join_within));
}

}  // namespace zizo::server::realtime::detail
