#pragma once
// A blocking HTTP/1.1 client on loopback for the server tests: plain, or TLS
// that trusts one certificate or authority and offers "h2" before "http/1.1"
// as browsers do. Requests and answers are the server's own plain values; the
// Asio, Beast and OpenSSL side is compiled once, in the test-support library.
// A connection that fails throws std::system_error.

#include "zizo/server/http/message.hpp"
#include "zizo/testing/tls_certificate.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::testing {

struct ClientOptions {
  // Set: TLS that trusts these PEM certificates (a server's own or its
  // authority); unset: plain HTTP.
  std::optional<std::string> trust_pem;
  // The name sent for SNI and required of the server's certificate.
  std::string tls_host = "localhost";
  // Set on the socket before it connects, in bytes.
  std::optional<int> receive_buffer;
};

// How a connection read to its end ended.
enum class Ending {
  Orderly,  // the server closed it in order (over TLS: with close_notify)
  Abrupt,   // reset, cut short of close_notify, or failed otherwise
};

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:`port`, over TLS that trusts `trust` when given.
  explicit LoopbackClient(std::uint16_t port, const TlsCertificate* trust = nullptr);
  LoopbackClient(std::uint16_t port, ClientOptions options);
  ~LoopbackClient();
  LoopbackClient(LoopbackClient&&) noexcept;
  LoopbackClient& operator=(LoopbackClient&&) noexcept;

  // Sends `request` as HTTP/1.1, with Host 127.0.0.1 unless it names its own
  // and the length of its body, and reads the answer.
  server::http::Response send(const server::http::Request& request);

  // Raw bytes, for requests a well-behaved client would not send.
  void write_raw(std::string_view bytes);

  // The next answer on the connection. An answer to HEAD has a length but no body.
  server::http::Response read(bool head = false);
  // Whether the connection stays open after the last answer read, by its
  // version and Connection header.
  bool keeps_alive() const;

  // Reads until the server ends the connection and tells how it ended;
  // `count` takes the bytes read on the way, those read past an answer included.
  Ending read_to_end(std::size_t* count = nullptr);
  bool closed() { return read_to_end() == Ending::Orderly; }

  // Exactly `n` bytes, the ones read past an answer's header first.
  std::string read_bytes(std::size_t n);

  // TLS 1.3: the next bytes written carry a KeyUpdate that asks the server to
  // renew its keys as well.
  void ask_for_new_keys();

  // The protocol the TLS handshake chose; empty over plain HTTP.
  std::string alpn() const;
  // The server certificate's subject and issuer in OpenSSL's one-line form
  // ("/CN=..."); empty over plain HTTP.
  std::string peer_subject() const;
  std::string peer_issuer() const;

  std::uint16_t local_port() const;
  // Bytes the socket holds unread now.
  std::size_t available() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request of `method` ("GET", "POST", ...) for `target`.
server::http::Request make(std::string_view method, std::string target, std::string body = {});

// The first value of a header as a test compares it: empty when there is none.
std::string header(const server::http::Response& response, std::string_view name);
std::string header(const server::http::Request& request, std::string_view name);

}  // namespace zizo::testing
