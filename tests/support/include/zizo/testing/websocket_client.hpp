#pragma once
// A blocking websocket client on loopback for the realtime tests: plain, or
// TLS that trusts one authority; raw text frames in, text frames out. Like the
// loopback client, its Asio, Beast and OpenSSL side is compiled once, in the
// test-support library. A handshake that fails throws std::system_error.

#include "zizo/server/http/message.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::testing {

struct WebsocketOptions {
  // Set: TLS that trusts these PEM certificates; unset: plain.
  std::optional<std::string> trust_pem;
  std::string host = "127.0.0.1";  // the Host header, and over TLS the name required of the server
  server::http::Headers headers;   // sent with the upgrade request (a desk's cookie)
  // Set on the socket before it connects, in bytes.
  std::optional<int> receive_buffer;
};

class WebsocketClient {
 public:
  // Connects to 127.0.0.1:`port` and asks for `target` ("/realtime/v1/websocket?vsn=2.0.0").
  WebsocketClient(std::uint16_t port, const std::string& target, WebsocketOptions options = {});
  ~WebsocketClient();
  WebsocketClient(WebsocketClient&&) noexcept;
  WebsocketClient& operator=(WebsocketClient&&) noexcept;

  void send(std::string_view text);

  // The next text or binary message; nothing once the server closed the
  // connection, or when nothing came within `limit`. Pings are answered on the way.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Whether the connection ended: the next read finds its end rather than a message.
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Pings the server sent so far, those read on the way included.
  std::size_t pings() const;
  // The code and reason of the server's close frame, as "1008 Why"; empty
  // before one came.
  std::string close_reason() const;
  std::uint16_t local_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zizo::testing
