#pragma once
// The channel websocket's session: reads the client's frames one at a time,
// answers them through the socket's queue, and keeps the socket's
// subscriptions in the hub from its first frame to its end.

#include "zizo/api/json/document.hpp"
#include "zizo/server/realtime/caller_clinic.hpp"
#include "zizo/server/realtime/join.hpp"
#include "zizo/server/state.hpp"

#include "websocket.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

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
  ChannelSession(std::shared_ptr<const AppState> state, std::shared_ptr<FrameQueue> queue, std::uint64_t socket_id,
                 std::string token)
      : state_(std::move(state)), queue_(std::move(queue)), socket_id_(socket_id), token_(std::move(token)) {}

  asio::awaitable<void> handle(std::string_view text);

 private:
  void reply(const ClientFrame& frame, std::string_view status, api::json::Value response);
  void take_token(const api::json::Value& payload);
  asio::awaitable<void> join(const ClientFrame& frame);

  std::shared_ptr<const AppState> state_;
  std::shared_ptr<FrameQueue> queue_;
  std::uint64_t socket_id_;
  std::string token_;
};

template <class Stream>
asio::awaitable<void> channel_reads(Socket<Stream>& socket, ChannelSession& session) {
  // A session that ends is not an error: every wait reports, none throws.
  co_await asio::this_coro::throw_if_cancelled(false);
  beast::flat_buffer buffer;
  while (true) {
    read_without_deadline(socket);
    auto [error, size] = co_await socket.async_read(buffer, kAwait);
    if (error) break;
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

template <class Stream>
asio::awaitable<void> channel_session(Stream& stream, beast::flat_buffer& buffered, const http::Request& request,
                                      std::shared_ptr<const AppState> state, std::string token, bool object_form) {
  using namespace boost::asio::experimental::awaitable_operators;
  Socket<Stream> socket(stream);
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
  ChannelSession session(state, queue, socket_id, std::move(token));
  co_await (channel_reads(socket, session) || socket_sender(queue, socket, object_form));
}

}  // namespace zizo::server::realtime::detail
