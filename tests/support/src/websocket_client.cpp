#include "zizo/testing/websocket_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <system_error>

namespace zizo::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

[[noreturn]] void fail(const boost::system::error_code& ec, const char* what) {
  throw std::system_error(static_cast<std::error_code>(ec), what);
}

// Blocking reads give up after `limit`, so a test that waits for a frame that
// never comes fails instead of hanging.
void receive_limit(tcp::socket& socket, std::chrono::milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(limit.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

}  // namespace

// After the constructor exactly one of plain and tls holds a stream. Both are declared after io
// and tls_context, which they use, and so are destroyed before them. Living behind a pointer keeps
// the address stable when the client is moved.
struct WebsocketClient::Impl {
  asio::io_context io;
  ssl::context tls_context{ssl::context::tls_client};
  std::optional<websocket::stream<tcp::socket>> plain;
  std::optional<websocket::stream<ssl::stream<tcp::socket>>> tls;
  beast::flat_buffer buffer;
  std::size_t pings = 0;
  bool gone = false;
  bool timed_out = false;
  std::string close_reason;

  tcp::socket& socket() { return tls ? beast::get_lowest_layer(*tls) : beast::get_lowest_layer(*plain); }

  // The two stream types differ, so f has to be callable with either, as a generic lambda is.
  template <class F>
  void on_stream(F f) {
    if (tls)
      f(*tls);
    else
      f(*plain);
  }
};

WebsocketClient::WebsocketClient(std::uint16_t port, const std::string& target, WebsocketOptions options)
    : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  tcp::socket socket(impl_->io);
  socket.open(tcp::v4(), ec);
  if (ec) fail(ec, "open");
  // Set before connecting because TCP settles the window scale in its opening handshake, based on
  // the buffer size at that time.
  if (options.receive_buffer) {
    socket.set_option(asio::socket_base::receive_buffer_size(*options.receive_buffer), ec);
    if (ec) fail(ec, "receive buffer");
  }
  auto to = tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
  socket.connect(to, ec);
  if (ec) fail(ec, "connect");
  if (options.trust_pem) {
    impl_->tls_context.add_certificate_authority(asio::buffer(*options.trust_pem), ec);
    if (ec) fail(ec, "trust");
    impl_->tls_context.set_verify_mode(ssl::verify_peer);
    auto& stream = impl_->tls.emplace(std::move(socket), impl_->tls_context);
    // Sends the host name in the TLS greeting. The check of the certificate against that name is
    // separate and is set by the next line; verify_peer alone covers only the chain.
    SSL_set_tlsext_host_name(stream.next_layer().native_handle(), options.host.c_str());
    stream.next_layer().set_verify_callback(ssl::host_name_verification(options.host));
    stream.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) fail(ec, "tls handshake");
  } else {
    impl_->plain.emplace(std::move(socket));
  }
  receive_limit(impl_->socket(), std::chrono::seconds(60));
  impl_->on_stream([&](auto& stream) {
    // Runs while the handshake below builds its request, so it has to be set first. set() replaces
    // a field of the same name, so of two equal names the last one wins.
    stream.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      for (const auto& field : options.headers.fields()) request.set(field.name, field.value);
    }));
    // Beast calls this from inside a read, so pings() grows only while read() or ended() is
    // running. It captures the Impl, not this, and therefore still works after the client is
    // moved.
    stream.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++impl->pings;
    });
    stream.handshake(options.host, target, ec);
  });
  if (ec) fail(ec, "websocket handshake");
}

WebsocketClient::~WebsocketClient() = default;
WebsocketClient::WebsocketClient(WebsocketClient&&) noexcept = default;
WebsocketClient& WebsocketClient::operator=(WebsocketClient&&) noexcept = default;

// Sends the text as one complete message, marked as text rather than binary.
void WebsocketClient::send(std::string_view text) {
  boost::system::error_code ec;
  impl_->on_stream([&](auto& stream) {
    stream.text(true);
    stream.write(asio::buffer(text.data(), text.size()), ec);
  });
  if (ec) fail(ec, "write");
}

// Returns one whole message, however many frames it came in. Once a read has failed, every later
// call returns nullopt at once.
std::optional<std::string> WebsocketClient::read(std::chrono::milliseconds limit) {
  if (impl_->gone) return std::nullopt;
  receive_limit(impl_->socket(), limit);
  boost::system::error_code ec;
  impl_->on_stream([&](auto& stream) {
    stream.read(impl_->buffer, ec);
    // A close with code 1000 and reason "bye" is kept as "1000 bye". If the connection ends
    // without a close frame, the reason stays empty.
    if (ec == websocket::error::closed)
      impl_->close_reason = std::to_string(stream.reason().code) + " " +
                            std::string(stream.reason().reason.data(), stream.reason().reason.size());
  });
  if (ec) {
    // A read that gave up waiting leaves the stream unusable too, but the
    // server did not end it.
    impl_->timed_out =
        ec == boost::system::errc::resource_unavailable_try_again || ec == boost::system::errc::operation_would_block;
    impl_->gone = true;
    return std::nullopt;
  }
  auto text = beast::buffers_to_string(impl_->buffer.data());
  // Beast appends to the buffer, so without this the next message would begin with the text of
  // this one.
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

// Messages that still arrive are thrown away. Each read gets the full limit, and the deadline is
// looked at only after a message, so the call can last longer than limit. On a client already gone
// it answers at once.
bool WebsocketClient::ended(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (read(limit)) {
    if (std::chrono::steady_clock::now() > until) return false;
  }
  return !impl_->timed_out;
}

std::size_t WebsocketClient::pings() const { return impl_->pings; }

std::string WebsocketClient::close_reason() const { return impl_->close_reason; }

std::uint16_t WebsocketClient::local_port() const { return impl_->socket().local_endpoint().port(); }

}  // namespace zizo::testing
