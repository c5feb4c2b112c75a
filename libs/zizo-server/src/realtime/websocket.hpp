#pragma once
// What both realtime websockets share: the handshake on a connection the
// server handed over after the request header, the sender that drains a
// socket's queue, and the limits on waiting for a client.

#include "zizo/server/http/message.hpp"
#include "zizo/server/http/upgrade.hpp"
#include "zizo/server/realtime/frame_queue.hpp"
#include "zizo/server/realtime/frames.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zizo::server::realtime::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A write the client does not take within this is the end of its socket.
inline constexpr auto kWriteDeadline = 30s;
inline constexpr auto kHandshakeDeadline = 30s;

template <class Stream>
using Socket = websocket::stream<Stream&>;

// The request header as the client sent it, then whatever it sent after it:
// the handshake reads both as if it had read them from the connection. Only
// an HTTP/1.1 request gets here (routes.cpp).
inline std::string resent_header(const http::Request& request, const beast::flat_buffer& buffered) {
  std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& field : request.headers.fields()) text += field.name + ": " + field.value + "\r\n";
  text += "\r\n";
  text += beast::buffers_to_string(buffered.data());
  return text;
}

// Answers the upgrade (101), or refuses a request that is not one with the
// websocket layer's own answer. Whether the socket is open.
template <class Stream>
asio::awaitable<bool> accept(Socket<Stream>& socket, const http::Request& request, beast::flat_buffer& buffered,
                             std::chrono::seconds idle_limit) {
  // The layer names itself and its version in its answer, whatever it is told.
  socket.next_layer().without_server_field();
  websocket::stream_base::timeout limits{kHandshakeDeadline, websocket::stream_base::none(), false};
  if (idle_limit.count() > 0) limits.idle_timeout = idle_limit;
  socket.set_option(limits);
  // The size of a message is bounded by read_message below: the websocket
  // layer's own bound closes the connection with the message's rest unread,
  // which resets it, and the client may lose the close frame that says why.
  socket.read_message_max(0);
  auto header = resent_header(request, buffered);
  buffered.consume(buffered.size());
  auto [error] = co_await socket.async_accept(asio::buffer(header), kAwait);
  co_return !error;
}

// Every read waits as long as the session's own rule allows; the write
// deadline that the sender set must not carry over to it.
template <class Stream>
void read_without_deadline(Socket<Stream>& socket) {
  beast::get_lowest_layer(socket).expires_never();
}

// Reads the next message whole into `buffer`, or answers one past
// `message_bytes` with a close frame saying it is too big; the close reads
// and drops the rest of it until the client's own close frame (within the
// handshake deadline), so the connection ends cleanly. Whether a message was
// read; a read that fails, or the too big one, ends the socket.
template <class Stream>
asio::awaitable<bool> read_message(Socket<Stream>& socket, beast::flat_buffer& buffer, std::size_t message_bytes) {
  read_without_deadline(socket);
  do {
    auto [error, size] = co_await socket.async_read_some(buffer, message_bytes + 1 - buffer.size(), kAwait);
    if (error) co_return false;
    if (buffer.size() > message_bytes) {
      co_await socket.async_close(websocket::close_code::too_big, kAwait);
      co_return false;
    }
  } while (!socket.is_message_done());
  co_return true;
}

template <class Stream>
asio::awaitable<bool> write_text(Socket<Stream>& socket, const std::string& text) {
  beast::get_lowest_layer(socket).expires_after(kWriteDeadline);
  socket.text(true);
  auto [error, written] = co_await socket.async_write(asio::buffer(text), kAwait);
  co_return !error;
}

template <class Stream>
void drop_connection(Socket<Stream>& socket) {
  beast::error_code ignored;
  beast::get_lowest_layer(socket).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(socket).socket().close(ignored);
}

// A socket's entry in the hub, removed however its session ends.
class Registered {
 public:
  explicit Registered(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~Registered() { remove_(); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  std::function<void()> remove_;
};

// Ends the connection from another thread when the queue overflows: the
// work is posted to the session's own executor, and does nothing once the
// session has ended.
class OverflowCloser {
 public:
  template <class Stream>
  OverflowCloser(const asio::any_io_executor& executor, Socket<Stream>& socket, FrameQueue& queue)
      : target_(std::make_shared<beast::tcp_stream*>(&beast::get_lowest_layer(socket))) {
    queue.on_overflow([executor, target = target_] {
      asio::post(executor, [target] {
        if (!*target) return;
        beast::error_code ignored;
        (*target)->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        (*target)->socket().close(ignored);
      });
    });
  }
  // On the session's executor, as the posted work runs.
  ~OverflowCloser() { *target_ = nullptr; }
  OverflowCloser(const OverflowCloser&) = delete;
  OverflowCloser& operator=(const OverflowCloser&) = delete;

 private:
  std::shared_ptr<beast::tcp_stream*> target_;
};

// Why the server ends a socket, when it tells the client: set before the
// socket's queue is closed, sent by the sender as its close frame.
using Closing = std::optional<websocket::close_reason>;

// How a session tells the server how its socket ends when the server ends it
// (`http::UpgradedStream::on_end`).
using OnEnd = std::function<void(std::function<void(http::Ending)>)>;

// Tells the server how the socket ends when the server ends it (to make
// room, or at a stop), for as long as the session runs.
class EndedByServer {
 public:
  EndedByServer(OnEnd on_end, std::function<void(http::Ending)> end) : on_end_(std::move(on_end)) {
    if (on_end_) on_end_(std::move(end));
  }
  ~EndedByServer() {
    if (on_end_) on_end_({});
  }
  EndedByServer(const EndedByServer&) = delete;
  EndedByServer& operator=(const EndedByServer&) = delete;

 private:
  OnEnd on_end_;
};

// Tells `heard` of what the client sends, for as long as the session runs
// (`EitherStream::on_heard`).
template <class Stream>
class Heard {
 public:
  Heard(Stream& stream, std::function<void(bool)> heard) : stream_(stream) { stream_.on_heard(std::move(heard)); }
  ~Heard() { stream_.on_heard({}); }
  Heard(const Heard&) = delete;
  Heard& operator=(const Heard&) = delete;

 private:
  Stream& stream_;
};

// Writes the queue's frames in order until it closes or a write fails, then
// drops the connection: a socket that cannot take its frames, or let too
// many pile up, is done with. A socket the server ends gets its close frame.
template <class Stream>
asio::awaitable<void> socket_sender(std::shared_ptr<FrameQueue> queue, Socket<Stream>& socket, bool object_form,
                                    const Closing& closing) {
  co_await asio::this_coro::throw_if_cancelled(false);
  bool written = true;
  while (auto frame = co_await queue->next()) {
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    std::string text = object_form ? realtime::object_form(*frame) : std::move(*frame);
    if (!co_await write_text(socket, text)) {
      written = false;
      break;
    }
  }
  if (written && closing && !queue->overflowed()) {
    // The client's answering close frame is awaited no longer than a write.
    beast::get_lowest_layer(socket).expires_after(kWriteDeadline);
    co_await socket.async_close(*closing, kAwait);
  }
  queue->close();
  drop_connection(socket);
}

// Returns only once the coroutine is cancelled: for a branch of a session's
// `||` whose work is done but whose end must not end the session.
inline asio::awaitable<void> until_cancelled() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(kAwait);
}

}  // namespace zizo::server::realtime::detail
