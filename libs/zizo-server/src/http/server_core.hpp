#pragma once
// What a listener and its connections share: the routes, the options, the stop
// flag and the register of open connections that a stop walks.

#include "zizo/server/http/server.hpp"
#include "zizo/server/http/upgrade.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zizo::server::http {

// Awaited operations hand back their error code instead of throwing it.
inline constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

// One open connection as the register sees it. Its fields are touched only on
// the connection's own executor (its loop's one thread), where the stop posts
// its work.
struct OpenConnection {
  asio::any_io_executor executor;
  // The address it counts against; empty for a trusted proxy's connection
  // until its first request names the client. Guarded by the register's mutex.
  std::string counted_as;
  boost::beast::tcp_stream* stream = nullptr;  // the lowest layer, while the connection runs
  bool idle = true;                            // in its handshake or waiting for a request header
  // Since when it has been idle (steady clock, nanoseconds), 0 while it works
  // or once it was chosen to make room; read by the accept loop's choice.
  std::atomic<std::int64_t> idle_since{0};
  // How it ends when the server ends it (to make room, or at a stop), set by
  // a route that took it over: a websocket says why in its close frame.
  std::function<void(Ending)> on_end;
  bool told_of_stop = false;  // its route was told of the stop
  // Came past the cap: answered once (503, or the health check), then closed.
  bool past_cap = false;
  // Chosen to make room: no longer counted against the cap. Guarded by the
  // register's mutex.
  bool making_way = false;

  void mark_idle(bool now_idle);
  // At a stop: ends as its route said, told once; idle and not taken over,
  // stops waiting.
  void end_at_stop();
};

// Where a new connection stands.
struct Admission {
  enum class As {
    Served,   // within the cap, or in the place of an idle one
    PastCap,  // answered once and closed
    Crowded,  // its address holds as many as one may: closed at once
    Full,     // past the cap while as many are being answered: closed at once
  };
  As as = As::Served;
  std::shared_ptr<OpenConnection> connection;  // Served and PastCap
  std::shared_ptr<OpenConnection> making_way;  // the idle one that ends to make room, if one was chosen
  // Past the cap with every place there taken: the one that has waited the
  // longest for its request, closed unanswered in favour of this one.
  std::shared_ptr<OpenConnection> displaced;
};

class Connections {
 public:
  // A new connection counted against `address` (an empty address counts
  // against none). At the cap the connection that has waited the longest for
  // a request makes room for it, if one waits. Past the cap, with as many
  // places there taken as there are, it takes the place of the one there
  // that has waited the longest for its request: clients that send their
  // request slowly cannot keep out one that sends it at once, such as a
  // balancer's health check.
  Admission add(asio::any_io_executor executor, std::string address, const ServerOptions& options);
  // Counts the connection against `address` from now on instead; false, and
  // nothing changed, when that address already holds `per_peer` others.
  bool count_as(OpenConnection& connection, const std::string& address, std::size_t per_peer);
  void remove(const std::shared_ptr<OpenConnection>& connection);
  std::size_t size() const;
  // A connection chosen to make room that was busy again by the time it was
  // reached: it stays, and counts against the cap again (which the one it
  // made room for passes until either ends).
  void kept(const std::shared_ptr<OpenConnection>& connection);

  // At the start of a stop: idle connections stop waiting after `window`
  // and end in order (a TLS one with its close_notify), and those a route
  // took over end as the route said they end at a stop.
  void begin_stop(std::chrono::milliseconds window);
  // Every connection's socket is closed; what it awaits fails.
  void close_all();

  // After the accept loop has ended and the last connection is gone.
  void accepting_ended();
  asio::awaitable<void> drained();

 private:
  using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  std::vector<std::shared_ptr<Wake>> take_drain_waiters();    // under mutex_
  void uncount(const std::string& address);                   // under mutex_
  std::shared_ptr<OpenConnection> choose_longest_idle();      // under mutex_
  std::shared_ptr<OpenConnection> displace_oldest_waiting();  // under mutex_

  mutable std::mutex mutex_;
  std::unordered_set<std::shared_ptr<OpenConnection>> open_;
  std::unordered_map<std::string, std::size_t> per_peer_;
  std::size_t served_ = 0;  // open, neither past the cap nor making way
  // Open past the cap and not displaced, in the order they came.
  std::vector<std::shared_ptr<OpenConnection>> past_cap_;
  bool accepting_ = true;
  std::vector<std::shared_ptr<Wake>> drain_waiters_;
};

struct ServerCore {
  ServerCore(std::shared_ptr<const Router> router, ServerOptions options, asio::thread_pool& blocking)
      : router(std::move(router)), options(std::move(options)), blocking(blocking) {}

  std::shared_ptr<const Router> router;
  ServerOptions options;
  asio::thread_pool& blocking;
  std::atomic<bool> stopping{false};
  Connections connections;
  // When a crowded address was last logged (steady clock, nanoseconds): a
  // client that keeps trying fills the log once a minute at most.
  std::atomic<std::int64_t> crowded_logged_at{0};

  // Whether a line about a crowded address is due now.
  bool crowded_log_due();
};

// The socket's peer; an IPv4 peer of an IPv6 socket in its IPv4 form. Empty
// when the peer is already gone.
Peer peer_of(const asio::ip::tcp::socket& socket);

// Serves one accepted connection to its end: the TLS handshake when the server
// has TLS, requests while the client keeps the connection, the closing.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, Peer peer, std::shared_ptr<ServerCore> core,
                                       std::shared_ptr<OpenConnection> self);

}  // namespace zizo::server::http
