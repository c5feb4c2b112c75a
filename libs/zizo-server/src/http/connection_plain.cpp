// The request loop over a plain TCP stream.

#include "connection_loop.hpp"

#include <array>

namespace zizo::server::http::connection {

namespace {

// What the client sent that its answer left unread, read and dropped until
// it closes, or for the close deadline at most: a socket closed with bytes
// unread, or that gets more, is reset, and the reset can take the answer
// with it before the client (a balancer about to send a refused request
// elsewhere) reads it.
asio::awaitable<void> drain(PlainStream& stream, std::chrono::milliseconds deadline) {
  std::array<char, 4096> dropped;
  stream.expires_after(deadline);
  for (;;) {
    auto [error, _] = co_await stream.async_read_some(asio::buffer(dropped), kToken);
    if (error) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_plain(asio::ip::tcp::socket socket, Context& context) {
  PlainStream stream(std::move(socket));
  Tracking tracking(context.self, stream);
  co_await serve_requests(stream, context);
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  if (context.unread && stream.socket().is_open()) co_await drain(stream, context.core.options.close_timeout);
}

}  // namespace zizo::server::http::connection
