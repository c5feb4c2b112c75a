// The listener: binds, accepts and places each connection within the
// limits (served, making room, refused), and stops.

#include "zizo/server/http/server.hpp"

#include "server_core.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/http/client_address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

namespace zizo::server::http {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTarget = "zizo_server::http";
// Out of descriptors the listen queue stays readable and every accept fails at
// once: without a pause the loop would spin and fill the log.
constexpr auto kAcceptPause = 100ms;
// A condition that lasts is logged again at most this often.
constexpr auto kRepeatLog = 60s;

// Logs a lasting condition once, then at most once a `kRepeatLog`.
class Quiet {
 public:
  bool due() {
    auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < kRepeatLog) return false;
    last_ = now;
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace

struct Server::Impl {
  Runtime& runtime;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  asio::steady_timer last_requests;
  asio::steady_timer grace;
  std::shared_ptr<ServerCore> core;
  std::uint16_t port = 0;
  // On the strand, as the accept loop is.
  Quiet full_log;
  Quiet displaced_log;
  Quiet flood_log;

  Impl(Runtime& runtime, std::shared_ptr<const Router> router, ServerOptions options)
      : runtime(runtime),
        strand(asio::make_strand(io_context(runtime))),
        acceptor(strand),
        pause(strand),
        last_requests(strand),
        grace(strand),
        core(std::make_shared<ServerCore>(std::move(router), std::move(options), blocking_pool(runtime))) {}
};

namespace {

// Whether the client has sent bytes that wait in the socket unread.
bool bytes_waiting(beast::tcp_stream& stream) {
  beast::error_code ignored;
  return stream.socket().available(ignored) > 0;
}

// Ends an idle connection for a new one, on its own executor. Whatever the
// client sent before then keeps it, as a request that began meanwhile does:
// bytes still in the socket, or bytes the loop has read for a step still
// queued behind this one. That step runs before a second look, posted behind
// it, which is why the connection is looked at twice.
void make_way(const std::shared_ptr<ServerCore>& core, std::shared_ptr<OpenConnection> connection,
              bool looked_once = false) {
  auto executor = connection->executor;
  asio::post(executor, [core, connection = std::move(connection), looked_once]() mutable {
    if (!connection->stream || !connection->idle || bytes_waiting(*connection->stream)) {
      core->connections.kept(connection);
    } else if (!looked_once) {
      make_way(core, std::move(connection), true);
    } else if (connection->on_end) {
      connection->on_end(Ending::MakeWay);
    } else {
      connection->stream->close();
    }
  });
}

// Closes, unanswered, a connection past the cap that still waits for its
// request, in favour of a newer one; one whose request came meanwhile is
// answered as ever.
void displace(std::shared_ptr<OpenConnection> connection) {
  auto executor = connection->executor;
  asio::post(executor, [connection = std::move(connection)] {
    if (connection->stream && connection->idle) connection->stream->close();
  });
}

// Closes the socket at once when its address already holds as many
// connections as one address may, or when it comes past the cap while as
// many are being refused. A trusted proxy's connection is counted once its
// first request names the client behind it.
void start_connection(Server::Impl& impl, tcp::socket socket) {
  auto executor = socket.get_executor();
  auto peer = peer_of(socket);
  const auto& options = impl.core->options;
  const bool proxied = trusted_proxy(peer.address, options.trusted_proxies);
  auto admission = impl.core->connections.add(executor, proxied ? std::string() : peer.address, options);
  switch (admission.as) {
    case Admission::As::Served:
      break;
    case Admission::As::PastCap:
      if (impl.full_log.due())
        log::warn(kTarget, "http: {} connections open, the most this server takes; new ones are answered 503",
                  options.max_connections);
      if (admission.displaced && impl.displaced_log.due())
        log::warn(kTarget,
                  "http: {} connections past the cap wait for their answer; each new one takes the place of the one "
                  "that has waited the longest",
                  options.max_refused_at_once);
      break;
    case Admission::As::Crowded:
      if (impl.core->crowded_log_due())
        log::warn(kTarget, "http: {} holds {} connections, the most one address may; its new ones are closed",
                  peer.address, options.max_connections_per_peer);
      break;
    case Admission::As::Full:
      if (impl.flood_log.due())
        log::warn(kTarget, "http: {} connections past the cap wait for their answer; new ones are closed unanswered",
                  options.max_refused_at_once);
      break;
  }
  if (!admission.connection) {
    beast::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (admission.making_way) make_way(impl.core, std::move(admission.making_way));
  if (admission.displaced) displace(std::move(admission.displaced));
  auto self = std::move(admission.connection);
  asio::co_spawn(executor, serve_connection(std::move(socket), std::move(peer), impl.core, self),
                 [core = impl.core, self](std::exception_ptr failure) {
                   if (failure) log::error(kTarget, "http: a connection ended with an exception");
                   core->connections.remove(self);
                 });
}

// Ends the listening. At the end of a stop's last requests the connections
// the listen queue holds are taken first, as any other: closing the listener
// would reset them, and with them the requests their clients sent already,
// which they answer 503 (a stopping server's answer) rather than lose.
void close_listener(Server::Impl& impl, bool take_the_queue) {
  beast::error_code error;
  if (take_the_queue) impl.acceptor.non_blocking(true, error);
  while (take_the_queue && !error && impl.acceptor.is_open()) {
    tcp::socket socket(connection_loop(impl.runtime));
    impl.acceptor.accept(socket, error);
    if (!error) start_connection(impl, std::move(socket));
  }
  impl.acceptor.close(error);
  impl.pause.cancel();
}

// Every connection is accepted at once: one the server cannot serve is told
// so, never left in the listen queue where a client or a balancer would wait
// on it until its own patience ran out.
asio::awaitable<void> accept_loop(std::shared_ptr<Server::Impl> impl) {
  auto& core = *impl->core;
  Quiet failure_log;
  std::size_t failures = 0;
  while (impl->acceptor.is_open()) {
    auto [error, socket] = co_await impl->acceptor.async_accept(connection_loop(impl->runtime), kToken);
    // One taken just before the stop closed the listener is answered as the
    // stop answers those of the listen queue.
    if (!error && !impl->acceptor.is_open()) start_connection(*impl, std::move(socket));
    if (error == asio::error::operation_aborted || !impl->acceptor.is_open()) break;
    if (error) {
      ++failures;
      if (failure_log.due())
        log::warn(kTarget, "http: cannot accept connections: {}; {} connections open; trying again every {} ms",
                  error.message(), core.connections.size(), kAcceptPause.count());
      impl->pause.expires_after(kAcceptPause);
      co_await impl->pause.async_wait(kToken);
      continue;
    }
    if (failures > 0) {
      log::info(kTarget, "http: accepting again after {} failed tries", failures);
      failures = 0;
    }
    start_connection(*impl, std::move(socket));
  }
  core.connections.accepting_ended();
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::listen(Runtime& runtime,
                                                                   std::shared_ptr<const Router> router,
                                                                   std::string_view address, std::uint16_t port,
                                                                   ServerOptions options) {
  auto impl = std::make_shared<Impl>(runtime, std::move(router), std::move(options));
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("not an IP address: " + std::string(address));
  tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected("cannot open a socket: " + ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec)
    return std::unexpected("cannot listen on " + std::string(address) + ":" + std::to_string(port) + ": " +
                           ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return std::unexpected("cannot listen: " + ec.message());
  impl->port = acceptor.local_endpoint(ec).port();
  asio::co_spawn(impl->strand, accept_loop(impl), [](std::exception_ptr failure) {
    if (failure) log::error(kTarget, "http: the listener ended with an exception");
  });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::shutdown(std::chrono::milliseconds grace) {
  asio::post(impl_->strand, [impl = impl_, grace] {
    auto& connections = impl->core->connections;
    impl->core->stopping = true;
    const auto last_requests = std::min(grace, impl->core->options.last_request_window);
    connections.begin_stop(last_requests);
    if (last_requests <= 0ms) {
      impl->last_requests.cancel();
      close_listener(*impl, false);
    } else {
      impl->last_requests.expires_after(last_requests);
      impl->last_requests.async_wait([impl](beast::error_code error) {
        if (!error) close_listener(*impl, true);
      });
    }
    if (grace <= 0ms) {
      impl->grace.cancel();
      connections.close_all();
      return;
    }
    impl->grace.expires_after(grace);
    impl->grace.async_wait([impl](beast::error_code error) {
      if (!error) impl->core->connections.close_all();
    });
  });
}

void Server::stop() { shutdown(0ms); }

asio::awaitable<void> Server::closed() {
  // The register outlives this Server while connections still use it.
  auto core = impl_->core;
  co_await core->connections.drained();
}

}  // namespace zizo::server::http
