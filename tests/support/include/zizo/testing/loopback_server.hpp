#pragma once
// A route table served on 127.0.0.1 at a free port, plain or over TLS, on a
// runtime the test owns, and stopped when dropped: the part every test server
// shares. It must go before its runtime, as the server it holds must. The
// server's Asio side stays in the test-support library.

#include "zizo/server/http/message.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/tls_certificate.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::testing {

class LoopbackServer {
 public:
  // Starts serving `router`: over TLS with `certificate` when given, plain
  // HTTP otherwise. Throws std::runtime_error when it cannot listen.
  LoopbackServer(server::Runtime& runtime, std::shared_ptr<const server::http::Router> router,
                 std::optional<TlsCertificate> certificate = std::nullopt);
  LoopbackServer(server::Runtime& runtime, server::http::Router router,
                 std::optional<TlsCertificate> certificate = std::nullopt);
  ~LoopbackServer();  // stops it
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https over TLS) followed by `path`.
  std::string url(std::string_view path = "/") const;

  // A new connection to it, trusting its certificate over TLS.
  LoopbackClient connect() const;
  // One request on a connection of its own.
  server::http::Response send(const server::http::Request& request) const;

  // Closes the listener and every connection at once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zizo::testing
