// The request loop over TLS: the handshake first, the close_notify last.

#include "connection_loop.hpp"

#include "zizo/server/http/tls.hpp"

#include <boost/asio/ssl/context.hpp>

namespace zizo::server::http::connection {
namespace {

// Whether the stream is still fit for a close_notify after this failure.
bool ends_in_order(const beast::error_code& error) {
  return !error || error == asio::error::eof || error == bhttp::error::end_of_stream ||
         error == asio::error::operation_aborted;
}

}  // namespace

asio::awaitable<void> serve_tls(asio::ip::tcp::socket socket, Context& context) {
  ServerCore& core = context.core;
  TlsStream stream(PlainStream(std::move(socket)), core.options.tls->native().native_handle());
  auto& lowest = beast::get_lowest_layer(stream);
  Tracking tracking(context.self, lowest);
  // Once the stop began, a new connection (its request to be answered 503) has
  // the stop's last moment for its handshake too.
  if (core.stopping) {
    lowest.expires_after(core.options.last_request_window);
  } else {
    lowest.expires_at(std::min(context.started + core.options.handshake_timeout, context.first_request_due()));
  }
  auto [handshake_error] = co_await stream.async_handshake(kToken);
  if (handshake_error) co_return;
  auto ended = co_await serve_requests(stream, context);
  // close_notify tells the client the answer is whole. Its own close_notify is
  // not awaited (marked as received, the shutdown ends once ours is written),
  // so a finished connection never lingers; a client that does not even take
  // ours costs no more than the close deadline. A deadline that struck
  // already closed the socket.
  if (ends_in_order(ended) && lowest.socket().is_open()) {
    stream.mark_shutdown_received();
    lowest.expires_after(core.options.close_timeout);
    co_await stream.async_shutdown(kToken);
  }
}

}  // namespace zizo::server::http::connection
