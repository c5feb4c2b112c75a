#include "zizo/testing/loopback_server.hpp"

#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace zizo::testing {

// `server` is declared last and so is destroyed first, while the certificate still exists.
struct LoopbackServer::Impl {
  std::optional<TlsCertificate> certificate;
  std::unique_ptr<server::http::Server> server;
};

LoopbackServer::LoopbackServer(server::Runtime& runtime, std::shared_ptr<const server::http::Router> router,
                               std::optional<TlsCertificate> certificate)
    : impl_(std::make_unique<Impl>()) {
  server::http::ServerOptions options;
  if (certificate) {
    auto tls = server::http::TlsContext::from_pem(certificate->cert_pem, certificate->key_pem);
    if (!tls) throw std::runtime_error("test server TLS: " + tls.error());
    options.tls = std::move(*tls);
  }
  // Port 0 lets the system choose a free port, which port() then reports, so servers running at
  // once do not collide.
  auto listening = server::http::Server::listen(runtime, std::move(router), "127.0.0.1", 0, std::move(options));
  // Throwing here means that a constructed object has a server, which port() relies on.
  if (!listening) throw std::runtime_error("test server listen: " + listening.error());
  impl_->certificate = std::move(certificate);
  impl_->server = std::move(*listening);
}

LoopbackServer::LoopbackServer(server::Runtime& runtime, server::http::Router router,
                               std::optional<TlsCertificate> certificate)
    : LoopbackServer(runtime, std::make_shared<const server::http::Router>(std::move(router)), std::move(certificate)) {
}

// The server stops as it goes.
LoopbackServer::~LoopbackServer() = default;

std::uint16_t LoopbackServer::port() const { return impl_->server->port(); }

std::string LoopbackServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->certificate ? "https" : "http", port(), path);
}

LoopbackClient LoopbackServer::connect() const {
  return LoopbackClient(port(), impl_->certificate ? &*impl_->certificate : nullptr);
}

// The client is a temporary, so each call opens a connection and closes it once the answer is
// read. Use connect() to send several requests over one.
server::http::Response LoopbackServer::send(const server::http::Request& request) const {
  return connect().send(request);
}

void LoopbackServer::stop() {
  // The server object is kept after stopping, so port() and url() still have one to ask.
  if (impl_->server) impl_->server->stop();
}

}  // namespace zizo::testing
