#pragma once
// The HTTPS face of the serving PC: accepts TLS connections (HTTP/1.1 by ALPN),
// ends TLS here and carries each connection's bytes to the workstation's HTTP
// application listening on loopback, so one HTTP server answers both ports.
// A graceful shutdown stops accepting at once and closes the connections still
// open when the grace period ends.

#include "zizo/server/runtime_asio.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace zizo::workstation::serve {

// The server side of TLS from a PEM certificate chain and PEM private key; no
// client certificates; ALPN offers only "http/1.1". Fails with OpenSSL's text.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> tls_configuration(std::string_view cert_pem,
                                                                                         std::string_view key_pem);

class TlsListener {
 public:
  // Binds `address`:`port` (0 picks a free one); fails with the system's text.
  static std::expected<std::shared_ptr<TlsListener>, std::string> bind(boost::asio::io_context& io,
                                                                       std::shared_ptr<boost::asio::ssl::context> tls,
                                                                       std::string_view address, std::uint16_t port,
                                                                       std::uint16_t backend_port);
  ~TlsListener();

  std::uint16_t port() const;

  // Accepts until shutdown; returns once the last connection has closed.
  boost::asio::awaitable<void> serve();

  // Stops accepting; connections still open after `grace` are closed.
  void shutdown(std::chrono::milliseconds grace);

  struct Impl;

 private:
  explicit TlsListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zizo::workstation::serve
