// The HTTPS listener in front of an HTTP application: TLS with HTTP/1.1 only,
// and a graceful stop that refuses new connections at once and closes open
// ones when the grace period ends.

#include "zizo/workstation/serve/tls_listener.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/workstation/serve/ca.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace zizo::workstation::serve {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
namespace http = server::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Puts a plain HTTP application on loopback behind a TLS listener and talks to the pair through a
// blocking TLS client. SetUp starts the application first, binds the listener to forward to its
// port, and spawns serve() on the runtime with its end kept as a future. Each fixture test then
// calls shutdown() and watches that future to learn when serving is over; those that need a client
// open it with connect() and send requests with ask() on the same stream.
class TlsFront : public ::testing::Test {
 protected:
  void SetUp() override {
    certificates_ = issue_certificates(new_key_pem().value(), "ostrel-workstation.local", std::nullopt).value();
    http::Router routes;
    // The reply is "hi " plus the request body, so a test can tell that the body crossed the
    // listener whole and that the answer belongs to its own request.
    routes.route(
        "/hello", {"GET", "POST"},
        [](http::Request& r) { return http::text_response(200, "hi " + r.body, "text/plain"); }, http::Mode::Inline);
    // Port 0 lets the system pick a free port, so the application must be listening before its
    // port can be given to the listener below.
    application_ =
        http::Server::listen(runtime_, std::make_shared<const http::Router>(std::move(routes)), "127.0.0.1", 0).value();
    auto tls = tls_configuration(certificates_.cert_pem, certificates_.key_pem);
    ASSERT_TRUE(tls) << tls.error();
    listener_ = TlsListener::bind(server::io_context(runtime_), *tls, "127.0.0.1", 0, application_->port()).value();
    // use_future makes served_ ready when the serve() coroutine ends, which is how the tests
    // observe a finished stop.
    served_ = asio::co_spawn(server::io_context(runtime_), listener_->serve(), asio::use_future);
  }

  // The stream is declared after the io_context and the TLS context it is built on, so it is
  // destroyed before them.
  struct Client {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_client};
    std::optional<ssl::stream<tcp::socket>> stream;
    std::string alpn;
  };

  std::unique_ptr<Client> connect() {
    auto client = std::make_unique<Client>();
    client->tls.add_certificate_authority(asio::buffer(certificates_.ca_pem));
    client->tls.set_verify_mode(ssl::verify_peer);
    client->stream.emplace(client->io, client->tls);
    // ALPN wire format: a length byte before each name, 2 for "h2" and 8 for "http/1.1", 12 bytes
    // in all. It is a char array and not a string literal, so sizeof counts no terminating null.
    // Offering h2 first shows that the listener, not the client's preference, settles on HTTP/1.1.
    static constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    // The offer travels in the client's first handshake message, so it has to be set before
    // handshake().
    SSL_set_alpn_protos(client->stream->native_handle(), kOffer, sizeof kOffer);
    client->stream->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener_->port()));
    client->stream->handshake(ssl::stream_base::client);
    const unsigned char* chosen = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(client->stream->native_handle(), &chosen, &length);
    client->alpn.assign(reinterpret_cast<const char*>(chosen), length);
    return client;
  }

  static std::string ask(Client& client, std::string body) {
    bhttp::request<bhttp::string_body> request{bhttp::verb::post, "/hello", 11};
    request.set(bhttp::field::host, "localhost");
    request.body() = std::move(body);
    request.prepare_payload();
    bhttp::write(*client.stream, request);
    boost::beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> response;
    bhttp::read(*client.stream, buffer, response);
    return response.body();
  }

  // Declared first and so destroyed last: the listener and the application run on this runtime.
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  Certificates certificates_;
  std::unique_ptr<http::Server> application_;
  std::shared_ptr<TlsListener> listener_;
  std::future<void> served_;
};

TEST_F(TlsFront, CarriesRequestsOverHttp11) {
  auto client = connect();
  EXPECT_EQ(client->alpn, "http/1.1");
  EXPECT_EQ(ask(*client, "a"), "hi a");
  // A TLS record holds at most 16384 bytes of plain text, so 200,000 bytes need at least 13
  // records each way.
  EXPECT_EQ(ask(*client, std::string(200'000, 'b')), "hi " + std::string(200'000, 'b')) << "keep-alive, large body";
  listener_->shutdown(0ms);
  EXPECT_EQ(served_.wait_for(5s), std::future_status::ready);
}

TEST_F(TlsFront, AGracefulStopRefusesNewConnectionsAndClosesOpenOnesAfterTheGrace) {
  auto open = connect();
  EXPECT_EQ(ask(*open, "x"), "hi x");
  auto began = std::chrono::steady_clock::now();
  listener_->shutdown(300ms);
  // Long enough for the stop to take effect on the runtime's threads, yet well inside the 300 ms
  // grace that the request for "y" still needs.
  std::this_thread::sleep_for(50ms);
  EXPECT_THROW(connect(), boost::system::system_error) << "no new connection once stopping";
  EXPECT_EQ(ask(*open, "y"), "hi y") << "an open connection keeps working during the grace";
  ASSERT_EQ(served_.wait_for(5s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  char byte;
  boost::system::error_code ec;
  open->stream->read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec) << "closed when the grace ended";
}

TEST_F(TlsFront, AStopWithNothingOpenEndsAtOnce) {
  auto began = std::chrono::steady_clock::now();
  // The grace is longer than the 5 s wait, so the test passes only if the listener ends early when
  // no connection is open.
  listener_->shutdown(10s);
  ASSERT_EQ(served_.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST(TlsConfiguration, RefusesTextsThatAreNoCertificateOrKey) {
  auto issued = issue_certificates(new_key_pem().value(), "h.local", std::nullopt).value();
  EXPECT_FALSE(tls_configuration("junk", issued.key_pem));
  EXPECT_FALSE(tls_configuration(issued.cert_pem, "junk"));
  // Both texts are well formed here; only the mismatch between key and certificate can cause the
  // refusal.
  EXPECT_FALSE(tls_configuration(issued.cert_pem, new_key_pem().value())) << "a key of another certificate";
  EXPECT_TRUE(tls_configuration(issued.cert_pem, issued.key_pem));
}

}  // namespace
}  // namespace zizo::workstation::serve
