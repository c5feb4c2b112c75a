// The server speaking TLS itself: HTTP/1.1 by ALPN, the real peer for every
// handler, deadlines on the handshake and on clients that stop reading, and
// routes that take the stream over.

#include "zizo/testing/loopback_client.hpp"

#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/http/upgrade.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/connection_state.hpp"
#include "zizo/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace zizo::server::http {
namespace {

namespace beast = boost::beast;
using zizo::testing::Ending;
using zizo::testing::LoopbackClient;
using zizo::testing::make;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// 1 << 20 is 1,048,576 bytes, so the 64 answers asked for in the write timeout test come to
// 67,108,864 bytes.
constexpr std::size_t kBigAnswer = 1 << 20;

// Answers 101 and echoes every byte, those read past the header first.
template <class Stream>
asio::awaitable<void> echo(Stream& stream, beast::flat_buffer& buffered) {
  // With as_tuple an error comes back as a value instead of being thrown, so a client that hangs
  // up ends the loop below through its error check and not by an exception out of the coroutine.
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  std::string_view switching = "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\nUpgrade: echo\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(switching), token);
  // What the client sent right behind its header was already read from the stream and will not
  // come from async_read_some again. It has to go out before the loop starts, or the echo would
  // lose it or put it out of order.
  co_await asio::async_write(stream, buffered.data(), token);
  buffered.consume(buffered.size());
  char bytes[1024];
  while (true) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(bytes), token);
    if (error) co_return;
    co_await asio::async_write(stream, asio::buffer(bytes, n), token);
  }
}

// Both the TLS and the plain server are built from this, each with a Router of its own, so a test
// that runs over both compares the transport and nothing else.
Router test_routes() {
  Router routes;
  routes.route(
      "/hello", {"GET", "POST"}, [](Request& r) { return text_response(200, "hi " + r.body, "text/plain"); },
      Mode::Inline);
  routes.route(
      "/who", {"GET"},
      [](Request& r) {
        return text_response(200, r.peer.address + " " + std::to_string(r.peer.port) + (r.over_tls ? " tls" : " plain"),
                             "text/plain");
      },
      Mode::Inline);
  routes.route(
      "/big", {"GET"}, [](Request&) { return text_response(200, std::string(kBigAnswer, 'z'), "text/plain"); },
      Mode::Inline);
  // The variant holds a pointer to one of two stream types, and get_if gives null when it is not
  // the plain one. The parameter taken by value lives in the coroutine's frame, so it lasts until
  // echo is done, and the lambda captures nothing that could go away while the coroutine is
  // suspended.
  routes.route("/echo", {"GET"}, upgrade([](Request&, UpgradedStream taken) -> asio::awaitable<void> {
                 if (auto plain = std::get_if<PlainStream*>(&taken.stream))
                   co_await echo(**plain, *taken.buffered);
                 else
                   co_await echo(*std::get<TlsStream*>(taken.stream), *taken.buffered);
               }));
  return routes;
}

class TlsServer : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros need that. The caller's options keep their
  // timeouts, while tls is always replaced by the fixture's own certificate.
  void start(ServerOptions options = {}) {
    auto tls = TlsContext::from_pem(certificate_.cert_pem, certificate_.key_pem);
    ASSERT_TRUE(tls) << tls.error();
    options.tls = *tls;
    auto listening =
        Server::listen(runtime_, std::make_shared<const Router>(test_routes()), "127.0.0.1", 0, std::move(options));
    ASSERT_TRUE(listening) << listening.error();
    server_ = std::move(*listening);
  }

  // A client of the TLS server, or of a plain one with the same routes.
  std::unique_ptr<LoopbackClient> connect(bool tls) {
    if (tls) return std::make_unique<LoopbackClient>(server_->port(), &certificate_);
    // Started on the first plain connection and kept for later ones; port 0 lets the system choose
    // a free port, which port() then tells.
    if (!plain_)
      plain_ = Server::listen(runtime_, std::make_shared<const Router>(test_routes()), "127.0.0.1", 0).value();
    return std::make_unique<LoopbackClient>(plain_->port());
  }

  // Members are destroyed in reverse order, so both servers go before the runtime they were
  // started on. Keep the runtime declared first.
  Runtime runtime_{RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  testing::TlsCertificate certificate_ = testing::self_signed_certificate();
  std::unique_ptr<Server> server_;
  std::unique_ptr<Server> plain_;
};

TEST_F(TlsServer, CarriesRequestsOverHttp11AndKeepsTheConnection) {
  start();
  LoopbackClient client(server_->port(), &certificate_);
  EXPECT_EQ(client.alpn(), "http/1.1") << "h2 is offered first but not taken";
  EXPECT_EQ(client.send(make("POST", "/hello", "a")).body, "hi a");
  // A TLS record carries at most 16,384 bytes of plaintext, so this body needs at least 13 records
  // each way.
  std::string large(200'000, 'b');
  EXPECT_EQ(client.send(make("POST", "/hello", large)).body, "hi " + large) << "keep-alive, large body";
  auto last = make("GET", "/hello");
  last.headers.set("connection", "close");
  EXPECT_EQ(client.send(last).body, "hi ");
  EXPECT_EQ(client.read_to_end(), Ending::Orderly) << "the server closes with close_notify";
}

// The peer is the socket's; a header that claims another is only a header.
TEST_F(TlsServer, HandlersSeeTheSocketsPeerAndNotForwardedFor) {
  start();
  for (bool tls : {true, false}) {
    auto client = connect(tls);
    auto ask = make("GET", "/who");
    ask.headers.set("X-Forwarded-For", "203.0.113.9");
    ask.headers.set("Forwarded", "for=203.0.113.9");
    // The system picks this port for the connection, so finding it in the answer ties the peer the
    // handler saw to this very socket.
    auto local_port = client->local_port();
    EXPECT_EQ(client->send(ask).body, "127.0.0.1 " + std::to_string(local_port) + (tls ? " tls" : " plain"));
  }
}

// A client that asks and asks but never reads must not hold its connection:
// once it stops taking the answer, the write timeout drops it.
TEST_F(TlsServer, AClientThatNeverReadsIsDroppedByTheWriteTimeout) {
  start(ServerOptions{.write_timeout = 200ms});
  // The small receive buffer keeps the client's side from soaking up much of the answers, so the
  // server's writes soon stall.
  LoopbackClient client(server_->port(), {.trust_pem = certificate_.cert_pem, .receive_buffer = 4096});
  constexpr int kAsked = 64;
  std::string requests;
  for (int i = 0; i < kAsked; ++i) requests += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  client.write_raw(requests);
  // Nothing may be read before the server lets go: reading would make room, its writes would move
  // on and the timeout might not strike.
  ASSERT_TRUE(zizo::testing::eventually(
      [&] { return zizo::testing::connection_let_go(client.local_port(), server_->port()); }, 60s))
      << "the server still holds the connection";
  std::size_t received = 0;
  auto end = client.read_to_end(&received);
  EXPECT_NE(end, Ending::Orderly) << "dropped, not closed in order";
  EXPECT_LT(received, kAsked * kBigAnswer) << "the server gave up before writing every answer";
}

TEST_F(TlsServer, AHandshakeThatNeverComesIsDropped) {
  start(ServerOptions{.handshake_timeout = 200ms});
  asio::io_context io;
  tcp::socket silent(io);
  silent.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  auto began = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code ec;
  // The client sends no ClientHello and just waits. This blocking read comes back with an error
  // once the server ends the connection, expected well within 5s for a 200ms limit.
  silent.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST_F(TlsServer, ARouteTakesTheStreamOverAfterTheHeader) {
  start();
  for (bool tls : {true, false}) {
    auto client = connect(tls);
    // "early " goes out in the same write as the header, so the server may read it along with the
    // header and hand it over in the buffer. Its 6 bytes and the 4 of "ping" make the 10 read
    // below, whichever way they arrived.
    client->write_raw("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: upgrade\r\nUpgrade: echo\r\n\r\nearly ");
    auto switching = client->read();
    EXPECT_EQ(switching.status, 101) << tls;
    client->write_raw("ping");
    EXPECT_EQ(client->read_bytes(10), "early ping") << tls;
  }
}

// Each side's next bytes are sealed with new keys: the server's KeyUpdate must
// reach the client before them, in order.
TEST_F(TlsServer, KeyUpdatesInTheMiddleOfATakenOverStreamKeepItFlowing) {
  start();
  LoopbackClient client(server_->port(), &certificate_);
  client.write_raw("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: upgrade\r\nUpgrade: echo\r\n\r\n");
  ASSERT_EQ(client.read().status, 101);
  // All three rounds use one connection, so each new key follows on those before it, and every
  // word must come back before the next change is asked for.
  for (std::string word : {"one", "two", "six"}) {
    client.ask_for_new_keys();
    client.write_raw(word);
    EXPECT_EQ(client.read_bytes(word.size()), word);
  }
}

TEST(TlsContextFromPem, RefusesTextsThatAreNoCertificateOrKey) {
  auto issued = testing::self_signed_certificate();
  auto other = testing::self_signed_certificate();
  EXPECT_FALSE(TlsContext::from_pem("junk", issued.key_pem));
  EXPECT_FALSE(TlsContext::from_pem(issued.cert_pem, "junk"));
  // Both texts are well formed here, so only a check that the key belongs to the certificate can
  // refuse them. The matching pair on the next line shows that the refusals come from the part
  // that was swapped.
  EXPECT_FALSE(TlsContext::from_pem(issued.cert_pem, other.key_pem)) << "a key of another certificate";
  EXPECT_TRUE(TlsContext::from_pem(issued.cert_pem, issued.key_pem));
}

}  // namespace
}  // namespace zizo::server::http
