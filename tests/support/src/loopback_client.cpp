#include "zizo/testing/loopback_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ssl.h>
#include <stdexcept>
#include <openssl/x509.h>

#include <system_error>
#include <utility>

namespace zizo::testing {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

[[noreturn]] void fail(const boost::system::error_code& ec, const char* what) {
  throw std::system_error(static_cast<std::error_code>(ec), what);
}

server::http::Response plain_response(bhttp::response<bhttp::string_body>&& answer) {
  server::http::Response response;
  response.status = static_cast<std::uint16_t>(answer.result_int());
  for (const auto& field : answer) response.headers.add(field.name_string(), field.value());
  response.body = std::move(answer.body());
  return response;
}

std::string one_line(X509_NAME* name) {
  if (!name) return {};
  char text[256];
  return X509_NAME_oneline(name, text, sizeof text);
}

}  // namespace

// `io` is declared before the streams so that it is destroyed after them, as their sockets depend
// on it.
struct LoopbackClient::Impl {
  asio::io_context io;
  ssl::context tls_context{ssl::context::tls_client};
  std::optional<tcp::socket> plain;
  std::optional<ssl::stream<tcp::socket>> tls;
  boost::beast::flat_buffer buffer;
  bool keep_alive = false;

  tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }

  template <class F>
  void on_stream(F f) {
    if (tls)
      f(*tls);
    else
      f(*plain);
  }

  // The server's certificate's subject or issuer, by `part`.
  template <class Part>
  std::string peer_name(Part part) {
    if (!tls) return {};
    X509* peer = SSL_get1_peer_certificate(tls->native_handle());
    if (!peer) return {};
    // The name points into the certificate, so it is copied to a string before the certificate is
    // freed. SSL_get1_peer_certificate hands over a reference of its own, which X509_free gives
    // back.
    auto name = one_line(part(peer));
    X509_free(peer);
    return name;
  }
};

// A null `trust` means a plain connection; otherwise the certificate itself serves as the
// authority to trust.
LoopbackClient::LoopbackClient(std::uint16_t port, const TlsCertificate* trust)
    : LoopbackClient(port, trust ? ClientOptions{.trust_pem = trust->cert_pem} : ClientOptions{}) {}

LoopbackClient::LoopbackClient(std::uint16_t port, ClientOptions options) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  tcp::socket socket(impl_->io);
  socket.open(tcp::v4(), ec);
  if (ec) fail(ec, "open");
  // Set between open and connect, because TCP agrees on its window scaling while connecting, and a
  // later change could not affect that.
  if (options.receive_buffer) {
    socket.set_option(asio::socket_base::receive_buffer_size(*options.receive_buffer), ec);
    if (ec) fail(ec, "receive buffer");
  }
  auto to = tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
  if (!options.trust_pem) {
    impl_->plain.emplace(std::move(socket));
    impl_->plain->connect(to, ec);
    if (ec) fail(ec, "connect");
    return;
  }
  // No system authorities are loaded, so a server passes only with a certificate that chains to
  // this PEM.
  impl_->tls_context.add_certificate_authority(asio::buffer(*options.trust_pem), ec);
  if (ec) fail(ec, "trust");
  impl_->tls_context.set_verify_mode(ssl::verify_peer);
  auto& tls = impl_->tls.emplace(std::move(socket), impl_->tls_context);
  // The ALPN wire form puts each name's length before it: 2 for "h2" and 8 for "http/1.1", 12
  // bytes in all. The server's choice can be read with alpn().
  static constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(tls.native_handle(), kOffer, sizeof kOffer);
  SSL_set_tlsext_host_name(tls.native_handle(), options.tls_host.c_str());
  tls.set_verify_callback(ssl::host_name_verification(options.tls_host));
  tls.next_layer().connect(to, ec);
  if (ec) fail(ec, "connect");
  tls.handshake(ssl::stream_base::client, ec);
  if (ec) fail(ec, "handshake");
}

LoopbackClient::~LoopbackClient() = default;
LoopbackClient::LoopbackClient(LoopbackClient&&) noexcept = default;
LoopbackClient& LoopbackClient::operator=(LoopbackClient&&) noexcept = default;

server::http::Response LoopbackClient::send(const server::http::Request& request) {
  bhttp::request<bhttp::string_body> out;
  out.method_string(request.method);
  out.target(request.target);
  out.version(11);
  // insert keeps repeated fields apart, where set would leave only the last.
  for (const auto& field : request.headers.fields()) out.insert(field.name, field.value);
  if (!request.headers.get("host")) out.set(bhttp::field::host, "127.0.0.1");
  out.body() = request.body;
  // Comes last so that Content-Length is worked out from the final body, not taken from a header
  // the request carried.
  out.prepare_payload();
  boost::system::error_code ec;
  impl_->on_stream([&](auto& stream) { bhttp::write(stream, out, ec); });
  if (ec) fail(ec, "write");
  return read(request.method == "HEAD");
}

// Sends the bytes just as given and reads nothing, so malformed, partial or several requests can
// be sent; the answers are fetched with read or read_bytes.
void LoopbackClient::write_raw(std::string_view bytes) {
  boost::system::error_code ec;
  impl_->on_stream([&](auto& stream) { asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec); });
  if (ec) fail(ec, "write");
}

server::http::Response LoopbackClient::read(bool head) {
  bhttp::response_parser<bhttp::string_body> parser;
  // An answer to HEAD may state a Content-Length yet carries no body. Without the skip the parser
  // would wait for bytes that never come.
  parser.skip(head);
  // Raises Beast's default limit to 64 MiB; a larger body ends in an error.
  parser.body_limit(64 * 1024 * 1024);
  boost::system::error_code ec;
  impl_->on_stream([&](auto& stream) { bhttp::read(stream, impl_->buffer, parser, ec); });
  if (ec) fail(ec, "read");
  // Must be asked before release() moves the message out of the parser.
  impl_->keep_alive = parser.get().keep_alive();
  return plain_response(parser.release());
}

bool LoopbackClient::keeps_alive() const { return impl_->keep_alive; }

Ending LoopbackClient::read_to_end(std::size_t* count) {
  boost::system::error_code ec;
  char bytes[64 * 1024];
  // Bytes that an earlier read left in the buffer count too.
  std::size_t total = impl_->buffer.size();
  while (!ec) impl_->on_stream([&](auto& stream) { total += stream.read_some(asio::buffer(bytes), ec); });
  if (count) *count = total;
  // A plain connection gives eof when the peer closes its side in order. Under TLS that takes a
  // close_notify; a bare TCP close is reported as a truncated stream and so counts as abrupt, as
  // does a reset.
  return ec == asio::error::eof ? Ending::Orderly : Ending::Abrupt;
}

std::string LoopbackClient::read_bytes(std::size_t n) {
  auto& buffer = impl_->buffer;
  while (buffer.size() < n) {
    boost::system::error_code ec;
    std::size_t read = 0;
    // Asks for no more than is missing: with n = 10 and 4 bytes buffered it reads up to 6, and if
    // 2 come, the next round asks for 4. Nothing past the n bytes is taken off the stream.
    impl_->on_stream([&](auto& stream) { read = stream.read_some(buffer.prepare(n - buffer.size()), ec); });
    if (ec) fail(ec, "read");
    buffer.commit(read);
  }
  std::string bytes(static_cast<const char*>(buffer.data().data()), n);
  buffer.consume(n);
  return bytes;
}

void LoopbackClient::ask_for_new_keys() {
  // Does nothing on a plain connection. OpenSSL only schedules the update here; it goes out with
  // the next read or write, and asks the server to renew its keys as well.
  if (impl_->tls && SSL_key_update(impl_->tls->native_handle(), SSL_KEY_UPDATE_REQUESTED) != 1)
    throw std::runtime_error("no key update outside TLS 1.3");
}

std::string LoopbackClient::alpn() const {
  if (!impl_->tls) return {};
  const unsigned char* chosen = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(impl_->tls->native_handle(), &chosen, &length);
  return std::string(reinterpret_cast<const char*>(chosen), length);
}

std::string LoopbackClient::peer_subject() const { return impl_->peer_name(X509_get_subject_name); }
std::string LoopbackClient::peer_issuer() const { return impl_->peer_name(X509_get_issuer_name); }

std::uint16_t LoopbackClient::local_port() const { return impl_->socket().local_endpoint().port(); }

// Counts what waits in the kernel, not what `buffer` already holds; under TLS these are still
// encrypted bytes.
std::size_t LoopbackClient::available() const { return impl_->socket().available(); }

server::http::Request make(std::string_view method, std::string target, std::string body) {
  server::http::Request request;
  request.method = std::string(method);
  request.target = std::move(target);
  request.body = std::move(body);
  return request;
}

// A missing header and an empty one both give "".
std::string header(const server::http::Response& response, std::string_view name) {
  return std::string(response.headers.get(name).value_or(""));
}

std::string header(const server::http::Request& request, std::string_view name) {
  return std::string(request.headers.get(name).value_or(""));
}

}  // namespace zizo::testing
