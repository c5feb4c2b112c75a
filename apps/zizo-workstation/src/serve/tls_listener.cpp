/*
 * Accepts HTTPS connections, ends TLS and carries the plain bytes to and from an application port
 * on loopback. The accept loop runs on the listener's strand, while each connection has a strand
 * of its own for both its sockets. The set of open connections and the stopping flag are shared
 * between them under a mutex. A stop closes the acceptor first, then gives open connections a
 * grace period; serve() returns once the set is empty.
 */
#include "zizo/workstation/serve/tls_listener.hpp"

#include "zizo/platform/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>

#include <array>
#include <mutex>
#include <set>

namespace zizo::workstation::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLog = "zizo_workstation::serve";
// Errors arrive as the first element of the awaited tuple instead of being thrown, so each await
// must look at its own.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
constexpr auto kHandshakeTimeout = 15s;

// Browsers offer "h2" first; this server speaks HTTP/1.1 only.
int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                  unsigned offered_length, void*) {
  // The leading 8 is the length of "http/1.1", as the ALPN wire format wants. The array must be
  // static because the chosen pointer refers into it after the callback has returned.
  static constexpr unsigned char kOurs[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kOurs, sizeof kOurs, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  // A browser offering h2 and http/1.1 gets http/1.1. With no common protocol, the NOACK above
  // lets the handshake continue without ALPN.
  return SSL_TLSEXT_ERR_OK;
}

struct Connection {
  beast::ssl_stream<beast::tcp_stream> client;
  beast::tcp_stream backend;

  // The backend socket takes the client's strand, so the two directions and close() never run at
  // the same time. The client must be declared first, since the backend is built from it.
  Connection(tcp::socket socket, ssl::context& tls)
      : client(beast::tcp_stream(std::move(socket)), tls), backend(client.get_executor()) {}

  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(client).socket().close(ignored);
    backend.socket().close(ignored);
  }
};

// Copies one way until a read or write fails; end of input counts as a failed read. The next read
// waits for the whole write, so a slow receiver holds back the sender and at most 16 KiB is
// buffered here.
template <class From, class To>
asio::awaitable<void> carry(From& from, To& to) {
  std::array<char, 16 * 1024> buffer;
  while (true) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), kToken);
    // Bytes are passed on before the error is looked at, so data that arrives together with an
    // error is not lost.
    if (n > 0) {
      auto [write_error, _] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kToken);
      if (write_error) co_return;
    }
    if (read_error) co_return;
  }
}

}  // namespace

struct TlsListener::Impl {
  using Drained = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  asio::io_context& io;
  std::shared_ptr<ssl::context> tls;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer grace;
  tcp::endpoint backend;
  // Room for one message lets the signal come before serve() waits for it; a second try_send
  // simply finds the channel full.
  Drained drained;

  // Guards the set and the flag below, which are used from the listener's strand and from the
  // connections' strands. Nothing is inserted once stopping is set, so an empty set then stays
  // empty.
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>> open;
  bool stopping = false;

  Impl(asio::io_context& io, std::shared_ptr<ssl::context> tls, std::uint16_t backend_port)
      : io(io),
        tls(std::move(tls)),
        strand(asio::make_strand(io)),
        acceptor(strand),
        grace(strand),
        backend(asio::ip::address_v4::loopback(), backend_port),
        drained(io, 1) {}

  void forget(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    open.erase(connection);
    if (stopping && open.empty()) drained.try_send(boost::system::error_code{});
  }

  void close_all() {
    std::lock_guard lock(mutex);
    // Closing is posted because each connection's sockets may be touched only on its own strand.
    // The captured pointer keeps the connection alive until then.
    for (const auto& connection : open)
      asio::post(connection->client.get_executor(), [connection] { connection->close(); });
  }
};

namespace {

asio::awaitable<void> serve_connection(std::shared_ptr<TlsListener::Impl> impl,
                                       std::shared_ptr<Connection> connection) {
  auto& client_tcp = beast::get_lowest_layer(connection->client);
  client_tcp.expires_after(kHandshakeTimeout);
  auto [handshake_error] = co_await connection->client.async_handshake(ssl::stream_base::server, kToken);
  if (!handshake_error) {
    // The time limit covers the handshake only; left in place, it would cut off long requests and
    // quiet connections.
    client_tcp.expires_never();
    auto [connect_error] = co_await connection->backend.async_connect(impl->backend, kToken);
    if (!connect_error) {
      // Each direction ends on its own: the desk's end of sending reaches the
      // application as end of input; the application's close ends the connection.
      auto upstream = [](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
        co_await carry(c->client, c->backend);
        beast::error_code ignored;
        c->backend.socket().shutdown(tcp::socket::shutdown_send, ignored);
      };
      auto downstream = [](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
        co_await carry(c->backend, c->client);
        // Closing both sockets also fails the client read that upstream may be waiting in;
        // otherwise the joint wait below could hang on an idle client.
        c->close();
      };
      co_await (upstream(connection) && downstream(connection));
    } else {
      log::error(kLog, "https: the application did not answer: {}", connect_error.message());
    }
  }
  connection->close();
  impl->forget(connection);
}

asio::awaitable<void> accept_loop(std::shared_ptr<TlsListener::Impl> impl) {
  while (true) {
    auto [error, socket] = co_await impl->acceptor.async_accept(asio::make_strand(impl->io), kToken);
    if (error == asio::error::operation_aborted || !impl->acceptor.is_open()) break;
    if (error) {
      log::warn(kLog, "https: accept failed: {}", error.message());
      // An error such as running out of file descriptors can repeat at once, so the pause keeps
      // the loop from spinning.
      asio::steady_timer pause(impl->strand, 100ms);
      co_await pause.async_wait(kToken);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), *impl->tls);
    {
      std::lock_guard lock(impl->mutex);
      // A connection accepted just as the stop began is dropped here; serve() may already be
      // counting on an empty set.
      if (impl->stopping) break;
      impl->open.insert(connection);
    }
    asio::co_spawn(connection->client.get_executor(), serve_connection(impl, connection),
                   [](std::exception_ptr failure) {
                     if (failure) log::error(kLog, "https: a connection ended with an exception");
                   });
  }
}

}  // namespace

std::expected<std::shared_ptr<ssl::context>, std::string> tls_configuration(std::string_view cert_pem,
                                                                            std::string_view key_pem) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  beast::error_code ec;
  // With these versions switched off, TLS 1.2 is the oldest one accepted.
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  if (!ec) tls->use_certificate_chain(asio::buffer(cert_pem.data(), cert_pem.size()), ec);
  if (!ec) tls->use_private_key(asio::buffer(key_pem.data(), key_pem.size()), ssl::context::pem, ec);
  if (ec) return std::unexpected(ec.message());
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
    return std::unexpected(std::string("the private key does not match the certificate"));
  SSL_CTX_set_alpn_select_cb(tls->native_handle(), select_http11, nullptr);
  return tls;
}

// The port is already listening when this returns, so a taken port is reported here and early
// clients queue until serve() accepts them.
std::expected<std::shared_ptr<TlsListener>, std::string> TlsListener::bind(asio::io_context& io,
                                                                           std::shared_ptr<ssl::context> tls,
                                                                           std::string_view address, std::uint16_t port,
                                                                           std::uint16_t backend_port) {
  auto impl = std::make_shared<Impl>(io, std::move(tls), backend_port);
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("not an IP address: " + std::string(address));
  tcp::endpoint endpoint(ip, port);
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Must come before the bind: it lets a restarted listener take the port while old connections
  // still linger in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  return std::shared_ptr<TlsListener>(new TlsListener(std::move(impl)));
}

// Only posts the stop; the handlers share ownership of the Impl, which therefore outlives this
// object.
TlsListener::~TlsListener() { shutdown(0ms); }

std::uint16_t TlsListener::port() const {
  beast::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

// The listener must stay alive until this finishes, as the coroutine reads impl_ after its waits.
asio::awaitable<void> TlsListener::serve() {
  co_await asio::co_spawn(impl_->strand, accept_loop(impl_), asio::use_awaitable);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    if (impl_->open.empty()) impl_->drained.try_send(boost::system::error_code{});
  }
  co_await impl_->drained.async_receive(kToken);
  // Stops a grace timer that is still running once the last connection is gone. It is posted
  // because the timer belongs to the strand.
  asio::post(impl_->strand, [impl = impl_] { impl->grace.cancel(); });
}

// Returns at once. With a grace of 5 seconds, connections still open after 5 seconds are closed;
// if the last one ends after 2, serve() returns then.
void TlsListener::shutdown(std::chrono::milliseconds grace) {
  asio::post(impl_->strand, [impl = impl_, grace] {
    {
      std::lock_guard lock(impl->mutex);
      impl->stopping = true;
    }
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    // A repeated call cancels the earlier wait, whose handler then sees an error and closes
    // nothing, so the latest grace applies.
    impl->grace.expires_after(grace);
    impl->grace.async_wait([impl](beast::error_code error) {
      if (!error) impl->close_all();
    });
  });
}

}  // namespace zizo::workstation::serve
