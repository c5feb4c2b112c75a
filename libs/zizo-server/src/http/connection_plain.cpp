// The request loop over a plain TCP stream.

#include "connection_loop.hpp"

namespace zizo::server::http::connection {

asio::awaitable<void> serve_plain(asio::ip::tcp::socket socket, Context& context) {
  PlainStream stream(std::move(socket));
  Tracking tracking(context.self, stream);
  co_await serve_requests(stream, context);
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace zizo::server::http::connection
