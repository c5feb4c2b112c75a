#pragma once
// An HTTP/1.1 listener with keep-alive that answers through a Router, over
// plain TCP or over TLS that it ends itself, so every handler sees the real
// peer. Inline handlers run on the I/O thread, blocking ones on the runtime's
// blocking pool, coroutine handlers on the connection's executor. A Server
// must end before the Runtime it runs on.

#include "zizo/server/http/router.hpp"
#include "zizo/server/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::http {

class TlsContext;

struct ServerOptions {
  // Set: every connection is TLS (tls.hpp); unset: plain HTTP.
  std::shared_ptr<TlsContext> tls;
  // A TLS handshake must be done within this.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(15)};
  // From a connection's start until its first request header has arrived
  // whole, the TLS handshake included: a connection that only sits there
  // holds a place that a desk may need.
  std::chrono::milliseconds first_request_timeout{std::chrono::seconds(10)};
  // From the end of one answer (or the connection's start) until the next
  // request header has arrived whole.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // The longest pause while a request body arrives.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(60)};
  // The longest pause while the client takes an answer: a client that asks
  // and never reads loses its connection after this.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  // A connection's end: a TLS connection's close_notify exchange, or over
  // plain TCP the rest of a request its answer left unread, read and dropped
  // until the client closes (a socket closed with bytes unread is reset, and
  // the reset can take the answer with it before the client reads it).
  std::chrono::milliseconds close_timeout{std::chrono::seconds(2)};
  // At a graceful stop, how long the server still takes requests, new
  // connections' included, to answer each 503 with nothing done: a request
  // a client (a balancer) sent as the stop began is told to go elsewhere,
  // never dropped unanswered with its connection. Then the listener closes.
  // Behind a balancer, as long as the balancer takes to find the server
  // stopping (by its health check, answered 503 too): a listener closed
  // while the balancer still opens connections to it resets the ones it has
  // not taken yet, with their requests.
  std::chrono::milliseconds last_request_window{std::chrono::milliseconds(250)};
  // Connections open at once. At the cap the one that has waited the longest
  // for its next request is closed to make room; when none waits, a new one
  // is refused at once (a line in the log says so): its first request is
  // answered 503 "Too many connections.", or `health_path` answered as ever,
  // and the connection closed. A full server is never taken for a dead one.
  std::size_t max_connections = 512;
  // Connections past the cap read at once for that answer, so that a flood
  // cannot use the memory and descriptors the cap keeps for the connections
  // it serves. One more takes the place of the one that has waited the
  // longest for its request, which is closed unanswered: clients that send
  // their request slowly cannot keep out one that sends it at once, such as
  // a balancer's health check. When every one of them is being answered, the
  // new one is closed unanswered.
  std::size_t max_refused_at_once = 32;
  // How long a connection past the cap has for its handshake and its first
  // request header.
  std::chrono::milliseconds refused_request_timeout{std::chrono::seconds(2)};
  // The path a balancer checks a server's health on: answered even at the cap.
  std::string health_path = "/health";
  // Connections open at once from one client address: one machine of the LAN
  // cannot take every place. Beyond it a new one is closed at once (a line in
  // the log says so).
  std::size_t max_connections_per_peer = 64;
  // Peers whose x-forwarded-for names the client (the cloud's balancers). A
  // connection from one counts against the client of the request it carries,
  // from its first request on; a client past its cap is answered 503 and the
  // connection closed.
  std::vector<std::string> trusted_proxies;
};

class Server {
 public:
  // Binds `address`:`port` (port 0 picks a free one) and starts accepting.
  static std::expected<std::unique_ptr<Server>, std::string> listen(Runtime& runtime,
                                                                    std::shared_ptr<const Router> router,
                                                                    std::string_view address, std::uint16_t port,
                                                                    ServerOptions options = {});
  ~Server();  // stop()

  std::uint16_t port() const;

  // A graceful stop: for `last_request_window` every request that comes is
  // answered 503 (nothing done) and its connection closed, then no new
  // connection is accepted (those the listen queue holds are taken first);
  // connections waiting for their next request close once that window is
  // over, the others after their current answer, a
  // connection a route took over ends as the route said it ends at a stop
  // (a websocket with its close frame), and whatever is still open when
  // `grace` is over is closed. Safe from any thread.
  void shutdown(std::chrono::milliseconds grace);
  // shutdown() without grace.
  void stop();
  // Completes once the server accepts no more and its last connection has ended.
  boost::asio::awaitable<void> closed();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zizo::server::http
