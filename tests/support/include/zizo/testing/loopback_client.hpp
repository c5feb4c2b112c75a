#pragma once
// A blocking HTTP/1.1 client on loopback for the server tests: plain, or TLS
// that trusts one certificate and offers "h2" before "http/1.1" as browsers do.

#include "zizo/testing/tls_certificate.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <optional>
#include <string>

namespace zizo::testing {

namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

class LoopbackClient {
 public:
  // `prepare` sets socket options before it connects.
  explicit LoopbackClient(std::uint16_t port, const testing::TlsCertificate* trust = nullptr,
                          const std::function<void(tcp::socket&)>& prepare = {}) {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    if (prepare) prepare(socket);
    auto to = tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    if (!trust) {
      plain_.emplace(std::move(socket));
      plain_->connect(to);
      return;
    }
    tls_context_.add_certificate_authority(boost::asio::buffer(trust->cert_pem));
    tls_context_.set_verify_mode(ssl::verify_peer);
    tls_.emplace(std::move(socket), tls_context_);
    static constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(tls_->native_handle(), kOffer, sizeof kOffer);
    SSL_set_tlsext_host_name(tls_->native_handle(), "localhost");
    tls_->set_verify_callback(ssl::host_name_verification("localhost"));
    tls_->next_layer().connect(to);
    tls_->handshake(ssl::stream_base::client);
  }

  bhttp::response<bhttp::string_body> send(bhttp::request<bhttp::string_body> request) {
    request.version(11);
    request.set(bhttp::field::host, "127.0.0.1");
    request.prepare_payload();
    on_stream([&](auto& stream) { bhttp::write(stream, request); });
    return read(request.method() == bhttp::verb::head);
  }

  // Raw bytes, for requests a well-behaved client would not send.
  void write_raw(const std::string& bytes) {
    on_stream([&](auto& stream) { boost::asio::write(stream, boost::asio::buffer(bytes)); });
  }

  // An answer to HEAD has a length but no body.
  bhttp::response<bhttp::string_body> read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    parser.body_limit(64 * 1024 * 1024);
    on_stream([&](auto& stream) { bhttp::read(stream, buffer_, parser); });
    return parser.release();
  }

  // Reads until the server ends the connection and tells how it ended: eof
  // when it closed in order (over TLS: with close_notify).
  boost::system::error_code read_to_end(std::size_t* count = nullptr) {
    boost::system::error_code ec;
    char bytes[64 * 1024];
    std::size_t total = buffer_.size();
    while (!ec) on_stream([&](auto& stream) { total += stream.read_some(boost::asio::buffer(bytes), ec); });
    if (count) *count = total;
    return ec;
  }

  // Exactly `n` bytes, the ones read past an answer's header first.
  std::string read_bytes(std::size_t n) {
    while (buffer_.size() < n) {
      on_stream([&](auto& stream) { buffer_.commit(stream.read_some(buffer_.prepare(n - buffer_.size()))); });
    }
    std::string bytes(static_cast<const char*>(buffer_.data().data()), n);
    buffer_.consume(n);
    return bytes;
  }
  bool closed() { return read_to_end() == boost::asio::error::eof; }

  std::string alpn() {
    const unsigned char* chosen = nullptr;
    unsigned length = 0;
    if (tls_) SSL_get0_alpn_selected(tls_->native_handle(), &chosen, &length);
    return std::string(reinterpret_cast<const char*>(chosen), length);
  }
  tcp::socket& socket() { return tls_ ? tls_->next_layer() : *plain_; }

 private:
  template <class F>
  void on_stream(F f) {
    if (tls_)
      f(*tls_);
    else
      f(*plain_);
  }

  boost::asio::io_context io_;
  ssl::context tls_context_{ssl::context::tls_client};
  std::optional<tcp::socket> plain_;
  std::optional<ssl::stream<tcp::socket>> tls_;
  boost::beast::flat_buffer buffer_;
};

inline bhttp::request<bhttp::string_body> make(bhttp::verb verb, std::string target, std::string body = {}) {
  bhttp::request<bhttp::string_body> r{verb, target, 11};
  r.body() = std::move(body);
  return r;
}

}  // namespace zizo::testing
