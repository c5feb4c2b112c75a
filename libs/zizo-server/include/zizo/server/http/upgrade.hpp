#pragma once
// Routes that take over the connection after the request header: websockets,
// and answers streamed for as long as the client listens. The server reads
// the header, runs the route's lookup and layers, then hands the stream over
// instead of reading a body and writing a response; the handler writes every
// byte from then on (a 101 answer and frames), or has the server write its
// refusal (`answer`). The connection ends when the handler returns. The stream stays the server's: a
// graceful stop ends it as the handler asked (`on_end`), or closes it once the
// grace period is over, so the handler sees its pending reads and writes fail
// then. No deadline is set on the stream; the handler sets its own
// (`beast::get_lowest_layer(stream).expires_after`). A HEAD is never handed
// over: an upgrade is a GET.

#include "zizo/server/http/router.hpp"
#include "zizo/server/http/tls_stream.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <functional>
#include <memory>
#include <variant>

namespace zizo::server::http {

using PlainStream = boost::beast::tcp_stream;

// Why the server ends a connection that a route took over.
enum class Ending {
  MakeWay,  // chosen, while idle, to make room for a new connection at the cap
  Stop,     // the server stops
};

struct UpgradedStream {
  // The connection as it was accepted: plain, or TLS with its handshake done.
  std::variant<PlainStream*, TlsStream*> stream;
  // Bytes the client sent after the header that the server has read already;
  // they come before anything read from the stream.
  boost::beast::flat_buffer* buffered;
  // Whether the connection may be closed to make room for a new one, as one
  // that waits for its next request may: a websocket that carries nothing
  // should not hold a place. It starts as not idle. On the stream's executor.
  // Bytes the client sent that wait unread in the socket when it is chosen
  // keep its place.
  std::function<void(bool idle)> idle;
  // How the connection ends when the server ends it: chosen to make room
  // while idle, or at the start of a graceful stop. The function given is
  // called on the stream's executor in place of closing the stream (to make
  // way) or of waiting for the grace period to end (at a stop), so that the
  // handler can tell its client why (a websocket's close frame) and end the
  // connection itself soon after; given once the stop began, it is called at
  // once. Unset, or given an empty function, the stream is closed to make
  // way, and at a stop left to the end of the grace period (cancelled at once
  // while idle).
  std::function<void(std::function<void(Ending)> end)> on_end;
  // Answers the request as any route's answer is written, in place of taking
  // the connection over (a refusal before the upgrade); the connection ends
  // with it. Nothing else may have been written.
  std::function<boost::asio::awaitable<void>(Response)> answer;
};

using UpgradeHandler = std::function<boost::asio::awaitable<void>(Request&, UpgradedStream)>;

struct UpgradeEndpoint {
  UpgradeHandler run;
};

inline Endpoint upgrade(UpgradeHandler handler) {
  return Endpoint{.upgrade = std::make_shared<const UpgradeEndpoint>(std::move(handler))};
}

}  // namespace zizo::server::http
