/*
 * Drives a real server over loopback connections and checks what its clients read: bodies and
 * limits, CORS, websocket handshakes, malformed requests, throwing handlers, coroutines and the
 * gate. The tests build a Router, hand it to Server::listen and ask on the port it was given,
 * through LoopbackClient for one answer at a time or exchanged_raw where the exact bytes matter.
 * Plain handlers run on the blocking pool unless registered with Mode::Inline, which keeps them on
 * the I/O thread. Handlers share state with the test by reference, so what they write is read
 * after the answer or under a mutex.
 */
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/loopback_client.hpp"

#include "zizo/server/http/coroutine.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zizo::server::http {
namespace {

using testing::header;
using testing::LoopbackClient;
using testing::make;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<AppState>();
    // The CORS test sends this same origin to /health and expects to be allowed credentials.
    state->config.public_url = "https://clinic.local";
    Router routes = server::router(state);
    Router commands;
    // A stand-in that echoes the body's size, beside the real routes.
    commands.route("/echo", {"POST"}, [this](Request& r) {
      // Written on a pool thread without a lock: the test reads it only after the answer has
      // arrived, when the handler is done.
      blocking_thread = std::this_thread::get_id();
      return text_response(200, std::to_string(r.body.size()), "text/plain");
    });
    commands.route("/report", {"GET", "HEAD"},
                   [](Request&) { return text_response(200, "twelve bytes", "text/plain"); });
    // Leaves the work of its body out for a HEAD.
    commands.route("/skips-body", {"GET"},
                   [](Request& r) { return text_response(200, r.method == "HEAD" ? "" : "nine bytes", "text/plain"); });
    commands.route("/nothing", {"POST"}, [](Request&) { return empty_response(204); });
    commands.route("/unchanged", {"GET"}, [](Request&) { return empty_response(304); });
    // Both have to be set before the merge, which moves this router away.
    commands.body_limit(kBodyLimit).cors(CorsPolicy{});
    routes.merge(std::move(commands));
    // Port 0 lets the system pick a free one, so tests can run side by side; they ask
    // server->port() for it.
    auto listening = Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0);
    ASSERT_TRUE(listening) << listening.error();
    server = std::move(*listening);
  }

  Runtime runtime{RuntimeOptions{2, 2}};
  std::unique_ptr<Server> server;
  std::thread::id blocking_thread;
};

TEST_F(ServerTest, KeepsTheConnectionAcrossRequests) {
  LoopbackClient client(server->port());
  auto health = client.send(make("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(header(health, "content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(client.keeps_alive());

  auto command = client.send(make("POST", "/echo", R"({"kind":"x"})"));
  // The twelve characters of {"kind":"x"}. This also shows that the handler ran and set
  // blocking_thread, without which the next check would pass on an empty id.
  EXPECT_EQ(command.body, "12");
  EXPECT_NE(blocking_thread, std::this_thread::get_id());

  auto wrong_method = client.send(make("GET", "/echo"));
  EXPECT_EQ(wrong_method.status, 405);
  // OPTIONS is added to the methods the route was registered with.
  EXPECT_EQ(header(wrong_method, "allow"), "POST, OPTIONS");
  EXPECT_EQ(header(client.send(make("PUT", "/report")), "allow"), "GET, HEAD, OPTIONS");
  auto head_health = client.send(make("HEAD", "/health"));
  EXPECT_EQ(head_health.status, 200) << "HEAD is answered wherever GET is";
  EXPECT_EQ(header(head_health, "content-length"), "2");
  EXPECT_EQ(header(head_health, "content-type"), "text/plain; charset=utf-8");
  auto missing = client.send(make("GET", "/nowhere"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  // Were the body sent after this header, its twelve bytes would stand before the next answer; the
  // two GETs that follow on the same connection would then fail to read.
  auto head = client.send(make("HEAD", "/report"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "content-length"), "12");
  EXPECT_EQ(client.send(make("GET", "/report")).body, "twelve bytes");
  EXPECT_EQ(client.send(make("GET", "/health")).body, "ok");
}

TEST_F(ServerTest, RefusesBodiesOverTwentyMebibytes) {
  {
    LoopbackClient client(server->port());
    // 20 * 1024 * 1024 = 20,971,520 bytes: a body of exactly the limit is still taken.
    auto at_limit = client.send(make("POST", "/echo", std::string(20'971'520, 'x')));
    EXPECT_EQ(at_limit.status, 200);
    EXPECT_EQ(at_limit.body, "20971520");
  }
  {
    // Refused from the header alone, before the body is sent.
    LoopbackClient client(server->port());
    // 21,000,000 is 28,480 bytes past the limit. None of them are sent, so a server that waited
    // for the body would leave the read below hanging.
    client.write_raw("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 21000000\r\n\r\n");
    auto refused = client.read();
    EXPECT_EQ(refused.status, 413);
    EXPECT_FALSE(client.keeps_alive());
  }
  {
    LoopbackClient client(server->port());
    // 1 << 20 bytes is hexadecimal 100000, the size written before each chunk below; the two have
    // to change together.
    std::string chunk(1 << 20, 'y');
    std::string request = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    client.write_raw(request);
    // A chunked body announces no total, so the server has to count as it reads. Twenty chunks
    // fill the limit exactly and the twenty-first passes it. The client sends them all before it
    // reads, so the refusal must still reach it after that.
    for (int i = 0; i < 21; ++i) client.write_raw("100000\r\n" + chunk + "\r\n");
    client.write_raw("0\r\n\r\n");
    EXPECT_EQ(client.read().status, 413);
  }
}

TEST_F(ServerTest, AnswersPreflightsAndCorsHeaders) {
  LoopbackClient client(server->port());
  auto ask = make("OPTIONS", "/echo");
  ask.headers.set("Origin", "https://anywhere.example");
  ask.headers.set("Access-Control-Request-Method", "POST");
  ask.headers.set("Access-Control-Request-Headers", "authorization,apikey");
  auto pre = client.send(ask);
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(header(pre, "access-control-allow-origin"), "https://anywhere.example");
  EXPECT_EQ(header(pre, "access-control-allow-headers"), "authorization,apikey");
  // The header must be absent, not merely different: any origin may be answered here, but a
  // browser must not be told that it may send credentials along.
  EXPECT_EQ(pre.headers.get("access-control-allow-credentials"), std::nullopt);

  auto call = make("GET", "/health");
  // This is the public_url the fixture set, so unlike the origin above it is granted credentials.
  call.headers.set("Origin", "https://clinic.local");
  auto answer = client.send(call);
  EXPECT_EQ(header(answer, "access-control-allow-origin"), "https://clinic.local");
  EXPECT_EQ(header(answer, "access-control-allow-credentials"), "true");
  EXPECT_EQ(header(answer, "access-control-expose-headers"), "content-range,x-total-count");
}

// Routes merged without a limit of their own, and fallbacks, still read at most
// the server's limit: the length a client announces is checked before reading.
TEST(ServerLimits, RoutesWithoutALimitOfTheirOwnKeepTheServersLimit) {
  Runtime runtime{RuntimeOptions{1, 1}};
  Router routes;
  routes.route("/open", {"POST"},
               [](Request& r) { return text_response(200, std::to_string(r.body.size()), "text/plain"); });
  // Takes /anywhere, which no route matches; /open is a route without a body_limit. The server is
  // given no options either, so its default limit is what refuses both.
  routes.fallback([](Request&) { return empty_response(200); }, Mode::Inline);
  auto listening = Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error();
  for (std::string target : {"/open", "/anywhere"}) {
    LoopbackClient client((*listening)->port());
    client.write_raw("POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 21000000\r\n\r\n");
    auto refused = client.read();
    EXPECT_EQ(refused.status, 413) << target;
    EXPECT_FALSE(client.keeps_alive());
  }
}

// A handler that throws costs its request a 500, never the process.
TEST(ServerFaults, AThrowingHandlerAnswers500AndTheServerGoesOn) {
  Runtime runtime{RuntimeOptions{1, 1}};
  Router routes;
  routes.route("/blocking", {"GET"}, [](Request&) -> Response { throw std::runtime_error("boom"); });
  routes.route(
      "/inline", {"GET"}, [](Request&) -> Response { throw std::runtime_error("boom"); }, Mode::Inline);
  routes.route("/health", {"GET"}, server::health(std::make_shared<Health>()), Mode::Inline);
  auto listening = Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error();
  LoopbackClient client((*listening)->port());
  EXPECT_EQ(client.send(make("GET", "/blocking")).status, 500);
  EXPECT_EQ(client.send(make("GET", "/inline")).status, 500);
  // An inline route on the same connection: its answer shows that the single I/O thread and the
  // connection outlived both throws.
  EXPECT_EQ(client.send(make("GET", "/health")).body, "ok");
}

// A header value (or name) holding CR, LF or NUL would add headers its
// handler never wrote: the server sends a bare 500 in its place and logs it,
// and the connection carries the next request.
TEST(ServerFaults, AHeaderWithALineBreakOrNulIsAnswered500WithNothingOfIt) {
  // The cases cover CR and LF together and alone, NUL, and a line break in the name instead of the
  // value. The NUL case passes its length, 15, because a string built from the bare literal would
  // end at the NUL and hold just "a".
  const std::pair<std::string, std::string> kUnsafe[] = {
      {"location", "/a\r\nX-Injected: 1"}, {"location", "/a\nX-Injected: 1"},
      {"location", "/a\rX-Injected: 1"},   {"x-note", std::string("a\0X-Injected: 1", 15)},
      {"x-note\r\nX-Injected", "1"},
  };
  Runtime runtime{RuntimeOptions{1, 1}};
  Router routes;
  routes.route("/unsafe/{n}", {"GET"}, [&](Request& r) {
    // The last path segment picks the row, so /unsafe/3 answers with the NUL case.
    const auto& [name, value] = kUnsafe[std::stoul(std::string(r.param("n").value_or("0")))];
    auto answer = text_response(200, "the handler's body", "text/plain");
    answer.headers.add(name, value);
    return answer;
  });
  routes.route("/tab", {"GET"}, [](Request&) {
    auto answer = text_response(200, "fine", "text/plain");
    answer.headers.add("x-note", "a\tb");
    return answer;
  });
  auto listening = Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error();
  LoopbackClient client((*listening)->port());
  // Begins to capture before the first request, since each round looks for the line its own
  // request caused.
  testing::LogCapture log;
  for (std::size_t n = 0; n < std::size(kUnsafe); ++n) {
    auto answer = client.send(make("GET", "/unsafe/" + std::to_string(n)));
    EXPECT_EQ(answer.status, 500) << n;
    EXPECT_EQ(answer.body, "") << n;
    EXPECT_FALSE(answer.headers.get("x-injected")) << n;
    EXPECT_FALSE(answer.headers.get("x-note")) << n;
    EXPECT_FALSE(answer.headers.get("location")) << n;
    // The handler's sound headers go as well as the unsafe one: the whole answer is replaced, not
    // just cleaned of one line.
    EXPECT_FALSE(answer.headers.get("content-type")) << n;
    EXPECT_TRUE(log.has("http: GET /unsafe/" + std::to_string(n) +
                        " answered a header holding CR, LF or NUL; 500 sent in its place"))
        << log.text();
  }
  auto tab = client.send(make("GET", "/tab"));
  EXPECT_EQ(tab.status, 200);
  EXPECT_EQ(header(tab, "x-note"), "a\tb") << "a tab is no line break";
}

// What the server wrote on a connection until it closed it, for `request`.
std::string exchanged_raw(std::uint16_t port, std::string_view request) {
  // Reads until the server closes, so the last request in the text must ask for that with
  // Connection: close; otherwise the loop waits for as long as the server keeps the connection.
  // When connecting or sending fails the result is empty, and the callers stop at their search for
  // the end of the header.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string said;
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the signal would
  // end the whole test process. A send that takes only part of the request counts as a failure
  // too.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return said;
}

TEST_F(ServerTest, AnswersWithoutContentCarryNoLength) {
  for (std::string_view asked : {"POST /nothing", "GET /unchanged"}) {
    // The next request on the connection is answered after it, read where the first answer ends.
    auto said = exchanged_raw(server->port(), std::string(asked) +
                                                  " HTTP/1.1\r\nHost: x\r\n\r\n"
                                                  "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto end = said.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << asked << ": " << said;
    auto head = said.substr(0, end);
    // Header names may come in any case, so the search below runs on a lower-case copy. The checks
    // on the second answer use the text as it was sent.
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(head.starts_with("http/1.1 204 ") || head.starts_with("http/1.1 304 ")) << head;
    EXPECT_EQ(head.find("content-length"), std::string::npos) << asked << ":\n" << head;
    EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << asked << ":\n" << head;
    // Four bytes on, past the blank line, the second answer must begin at once. A single byte of
    // body after the 204 or 304 would shift it and fail this check.
    EXPECT_TRUE(said.substr(end + 4).starts_with("HTTP/1.1 200 OK\r\n")) << asked << ": " << said;
    EXPECT_TRUE(said.ends_with("\r\n\r\nok")) << said;
  }
}

// A HEAD answer ends with its header and names the length of the body its GET
// sends, or none: never a length of a body the handler left out, and never a
// body from a route that would write its own answer.
TEST_F(ServerTest, AHeadAnswerNamesItsGetsLengthOrNone) {
  struct HeadCase {
    std::string_view target;
    std::string_view status;
    std::string_view length;  // empty: none
  };
  // /report is registered for HEAD and its handler writes all twelve bytes, so their number is
  // known. /skips-body leaves its body empty for a HEAD, and a length of 0 would contradict the
  // ten bytes of its GET, so none is named. The websocket route refuses the method.
  constexpr HeadCase kCases[] = {
      {"/report", "200", "12"},
      {"/skips-body", "200", ""},
      {"/realtime/v1/websocket?vsn=2.0.0", "405", ""},
  };
  for (const auto& c : kCases) {
    auto said = exchanged_raw(server->port(), "HEAD " + std::string(c.target) +
                                                  " HTTP/1.1\r\nHost: x\r\n\r\n"
                                                  "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto end = said.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.target << ": " << said;
    auto head = said.substr(0, end);
    std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(head.starts_with("http/1.1 " + std::string(c.status) + " ")) << c.target << ":\n" << head;
    constexpr std::string_view kLength = "\r\ncontent-length: ";
    auto length = head.find(kLength);
    if (length != std::string::npos) length += kLength.size();
    // The value runs from the end of the name to the next line break. If it is the last header,
    // head holds no line break after it: find gives npos, and substr then takes what is left. For
    // /report this cuts out "12".
    EXPECT_EQ(length == std::string::npos ? "" : head.substr(length, head.find("\r\n", length) - length), c.length)
        << c.target << ":\n"
        << head;
    EXPECT_TRUE(said.substr(end + 4).starts_with("HTTP/1.1 200 OK\r\n")) << c.target << ": " << said;
    EXPECT_TRUE(said.ends_with("\r\n\r\nok")) << c.target << ": " << said;
  }
}

// A plain GET to a websocket route, a handshake the websocket layer would
// refuse, one below HTTP/1.1 (whose client cannot take a 101), one with a
// body (which would be read as frames) or whose key is not one of sixteen
// bytes in Base64, is refused by the server as it refuses any request,
// saying that the connection closes, so a request sent behind it is not
// left waiting for an answer that never comes.
struct NotAHandshake {
  std::string_view path;
  // Whole header lines, each ending in CRLF; the test adds the blank line that closes the header.
  std::string headers;
  unsigned status;
  std::string_view version = "HTTP/1.1";
  std::string_view body = "";
};
// Kept apart from the key so that cases can leave the key out, spoil it or send it twice.
constexpr std::string_view kHandshakeButTheKey =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
// Sixteen bytes make 24 characters of Base64, the last two of them padding.
constexpr std::string_view kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
// Has to stay above kNotHandshakes: both are built at start-up in the order they stand in, and the
// table copies this string.
const std::string kHandshake = std::string(kHandshakeButTheKey) + std::string(kKey);
std::string with_key(std::string_view key) {
  return std::string(kHandshakeButTheKey) + "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
}
// Each row spoils one thing. The keys fail for being too short, empty, without their padding, or
// for a character outside Base64 at the right length of 24. A repeated key is refused though both
// copies are good. A body counts whether it is announced by length or sent in chunks. A wrong
// version alone gets 426 rather than 400.
const NotAHandshake kNotHandshakes[] = {
    {"/api/v1/changes", "", 400},
    {"/realtime/v1/websocket?vsn=2.0.0", "", 400},
    {"/realtime/v1/websocket?vsn=2.0.0", std::string(kHandshakeButTheKey), 400},
    {"/api/v1/changes",
     "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
     "Sec-WebSocket-Version: 8\r\n",
     426},
    {"/realtime/v1/websocket?vsn=2.0.0", kHandshake, 400, "HTTP/1.0"},
    {"/api/v1/changes", kHandshake, 400, "HTTP/1.0"},
    {"/realtime/v1/websocket?vsn=2.0.0", with_key("abc"), 400},
    {"/api/v1/changes", with_key(""), 400},
    {"/api/v1/changes", with_key("dGhlIHNhbXBsZSBub25jZQ"), 400},
    {"/api/v1/changes", with_key("dGhlIHNhbXBsZSBub25j!Q=="), 400},
    {"/realtime/v1/websocket?vsn=2.0.0", kHandshake + std::string(kKey), 400},
    {"/realtime/v1/websocket?vsn=2.0.0", kHandshake + "Content-Length: 5\r\n", 400, "HTTP/1.1", "hello"},
    {"/api/v1/changes", kHandshake + "Transfer-Encoding: chunked\r\n", 400, "HTTP/1.1", "5\r\nhello\r\n0\r\n\r\n"},
};

TEST_F(ServerTest, ARequestThatIsNoWebsocketHandshakeIsRefusedAndTheConnectionCloses) {
  for (const auto& c : kNotHandshakes) {
    auto where = std::string(c.path) + " " + std::string(c.version) + " " + c.headers + std::string(c.body);
    LoopbackClient client(server->port());
    // The request for /health goes out in the same write, so it may already be with the server
    // when the refusal is made. That is how the end of the test can tell a closed connection from
    // one that still answers.
    client.write_raw("GET " + std::string(c.path) + " " + std::string(c.version) +
                     "\r\nHost: x\r\nOrigin: https://desk.example\r\n" + c.headers + "\r\n" + std::string(c.body) +
                     "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    auto refused = client.read();
    EXPECT_EQ(refused.status, c.status) << where;
    EXPECT_EQ(refused.body, "") << where;
    EXPECT_EQ(header(refused, "server"), "") << where;
    EXPECT_EQ(header(refused, "access-control-allow-origin"), "https://desk.example") << where;
    // A client refused for its version is told which one to use; the other refusals have nothing
    // to say about versions.
    EXPECT_EQ(header(refused, "sec-websocket-version"), c.status == 426 ? "13" : "") << where;
    EXPECT_EQ(header(refused, "connection"), "close") << where;
    // Counts what arrives between the refusal and the close; an answer to /health would make it
    // more than 0.
    std::size_t after = 0;
    client.read_to_end(&after);
    EXPECT_EQ(after, 0u) << where << ": nothing follows the refusal";
  }
}

// The handshake's answer, like every other, does not name the server's software.
TEST_F(ServerTest, AWebsocketHandshakeIsAnsweredWithoutNamingTheSoftware) {
  for (std::string_view path : {"/realtime/v1/websocket?vsn=2.0.0", "/api/v1/changes"}) {
    LoopbackClient client(server->port());
    client.write_raw("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(kHandshake) + "\r\n");
    auto upgraded = client.read();
    EXPECT_EQ(upgraded.status, 101) << path;
    // The accept value is worked out from the client's key alone, so both paths give the same one
    // for kKey.
    EXPECT_EQ(header(upgraded, "sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") << path;
    EXPECT_EQ(header(upgraded, "server"), "") << path;
  }
}

TEST_F(ServerTest, ClosesAfterAMalformedRequest) {
  LoopbackClient client(server->port());
  client.write_raw("NOT HTTP AT ALL\r\n\r\n");
  EXPECT_EQ(client.read().status, 400);
  // After text that is no request, nothing tells where the next one would begin, so the connection
  // cannot be used further.
  EXPECT_TRUE(client.closed());
}

struct HostCase {
  std::string_view request;
  unsigned status;
};
// HTTP/1.1 asks for exactly one Host, so none and two are both refused, while HTTP/1.0 may leave
// it out. The test expects a close after each case: 1.0 closes unless asked otherwise, and the
// last case asks for it itself.
constexpr HostCase kHosts[] = {
    {"GET /health HTTP/1.1\r\n\r\n", 400},
    {"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
    {"GET /health HTTP/1.0\r\n\r\n", 200},
    {"GET /health HTTP/1.1\r\nHost: clinic.local\r\nConnection: close\r\n\r\n", 200},
};

TEST_F(ServerTest, RefusesHttp11RequestsThatDoNotNameOneHost) {
  for (const auto& c : kHosts) {
    LoopbackClient client(server->port());
    client.write_raw(std::string(c.request));
    auto answer = client.read();
    EXPECT_EQ(answer.status, c.status) << c.request;
    EXPECT_TRUE(client.closed()) << c.request;
  }
}

TEST(ServerCoroutines, CoroutineHandlersAwaitAndTheirFailuresAnswer500) {
  Runtime runtime{RuntimeOptions{1, 1}};
  Router routes;
  // The handler is suspended for 20 ms and reads the request's query only afterwards, so the
  // request has to live until the coroutine ends, not just until it first waits.
  routes.route("/later", {"GET"}, coroutine([](Request& r) -> asio::awaitable<Response> {
                 asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
                 co_await pause.async_wait(asio::use_awaitable);
                 co_return text_response(200, "later " + std::string(r.query()), "text/plain");
               }));
  routes.route("/broken", {"GET"}, coroutine([](Request&) -> asio::awaitable<Response> {
                 throw std::runtime_error("boom");
                 // Not reached, but needed: co_return is what makes this lambda a coroutine.
                 // Without it the throw would leave the plain call, not the awaited result whose
                 // failure is tested here.
                 co_return empty_response(200);
               }));
  auto shared = std::make_shared<const Router>(std::move(routes));
  auto listening = Server::listen(runtime, shared, "127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error();
  LoopbackClient client((*listening)->port());
  EXPECT_EQ(client.send(make("GET", "/later?x")).body, "later x");
  EXPECT_EQ(client.send(make("GET", "/broken")).status, 500);
  EXPECT_EQ(client.send(make("HEAD", "/later")).status, 200);

  Request direct{.method = "GET", .target = "/later?y"};
  EXPECT_EQ(shared->handle(direct).body, "later y") << "the router runs a coroutine to its end on its own";
}

// The gate stands before every route, the fallback, 404 and 405 alike, runs on
// the blocking pool and never reads the body of a request it stops.
TEST(ServerGate, StandsBeforeEverythingTheRouterAnswers) {
  Runtime runtime{RuntimeOptions{1, 1}};
  // Guards both sets, which are filled on the I/O thread and on the blocking pool and read by the
  // test.
  std::mutex mutex;
  std::set<std::thread::id> gate_threads, handler_threads;
  Router routes;
  routes.route(
      "/open", {"GET"},
      [&](Request&) {
        std::lock_guard lock(mutex);
        handler_threads.insert(std::this_thread::get_id());
        return text_response(200, "open", "text/plain");
      },
      Mode::Inline);
  routes.route("/upload", {"POST"}, [](Request& r) { return text_response(200, r.body, "text/plain"); });
  routes.fallback([](Request&) { return text_response(200, "fallback", "text/plain"); }, Mode::Inline);
  // An empty optional lets the request on to its route; a response is sent in the route's place.
  // /open passes for anyone, the rest need the x-pass header.
  routes.gate([&](const Request& r) -> std::optional<Response> {
    {
      std::lock_guard lock(mutex);
      gate_threads.insert(std::this_thread::get_id());
    }
    if (r.path() == "/boom") throw std::runtime_error("boom");
    if (r.path() == "/open" || r.headers.get("x-pass") == "yes") return std::nullopt;
    return text_response(401, "stopped", "text/plain");
  });
  auto shared = std::make_shared<const Router>(std::move(routes));
  auto listening = Server::listen(runtime, shared, "127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error();

  LoopbackClient client((*listening)->port());
  EXPECT_EQ(client.send(make("GET", "/open")).body, "open");
  // Past the gate these would reach the fallback, a 405 and the answer to OPTIONS; all three must
  // get the gate's 401 instead.
  for (auto [method, target] : {std::pair{"GET", "/elsewhere"}, {"GET", "/upload"}, {"OPTIONS", "/upload"}}) {
    auto stopped = client.send(make(method, target));
    EXPECT_EQ(stopped.status, 401) << target;
    EXPECT_EQ(stopped.body, "stopped") << target;
  }
  auto passed = make("GET", "/elsewhere");
  passed.headers.set("x-pass", "yes");
  EXPECT_EQ(client.send(passed).body, "fallback");
  EXPECT_EQ(client.send(make("GET", "/boom")).status, 500) << "a gate that throws lets nothing through";
  {
    std::lock_guard lock(mutex);
    // With one I/O thread the inline handler can have left just one id, which makes the comparison
    // below meaningful.
    ASSERT_EQ(handler_threads.size(), 1u);
    EXPECT_FALSE(gate_threads.contains(*handler_threads.begin())) << "the gate runs on the blocking pool";
  }

  // A stopped request's body stays unread, so its connection ends with the answer.
  LoopbackClient upload((*listening)->port());
  // Announces 100,000 bytes and sends none: the answer can come only if the gate decides before
  // the body is read.
  upload.write_raw("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  auto refused = upload.read();
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(upload.keeps_alive());

  Request direct{.method = "GET", .target = "/elsewhere"};
  EXPECT_EQ(shared->handle(direct).status, 401) << "the router passes its gate on its own too";
  direct.headers.set("x-pass", "yes");
  EXPECT_EQ(shared->handle(direct).body, "fallback");
}

// A first look decides on the I/O thread what it can; the gate behind it runs
// on the blocking pool, and only for what the look leaves to it.
TEST(ServerGate, AFirstLookDecidesOnTheIoThreadAndLeavesOnlyTheRestToTheGate) {
  Runtime runtime{RuntimeOptions{1, 1}};
  std::mutex mutex;
  std::set<std::thread::id> look_threads, gate_threads, handler_threads;
  std::vector<std::string> asked;
  // Takes the lock and lets it go again before it returns. It must not be called with the mutex
  // held, as a std::mutex locked twice by one thread does not get past the second lock; the gate
  // below therefore locks anew for asked.
  auto noted = [&](std::set<std::thread::id>& threads) {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  Router routes;
  routes.route(
      "/in", {"GET"},
      [&](Request&) {
        noted(handler_threads);
        return text_response(200, "in", "text/plain");
      },
      Mode::Inline);
  routes.fallback([](Request&) { return text_response(200, "fallback", "text/plain"); }, Mode::Inline);
  // The look has three answers: pass goes straight to the route, stop sends its response, and ask
  // hands the request to the second function, the gate, which decides as a gate on its own does.
  routes.gate(
      [&](const Request& r) {
        noted(look_threads);
        if (r.path() == "/boom") throw std::runtime_error("boom");
        if (r.path() == "/in") return Looked::pass();
        if (r.path() == "/stop") return Looked::stop(text_response(403, "looked", "text/plain"));
        return Looked::ask();
      },
      [&](const Request& r) -> std::optional<Response> {
        noted(gate_threads);
        {
          std::lock_guard lock(mutex);
          asked.push_back(r.target);
        }
        if (r.headers.get("x-pass") == "yes") return std::nullopt;
        return text_response(401, "gated", "text/plain");
      });
  auto shared = std::make_shared<const Router>(std::move(routes));
  auto listening = Server::listen(runtime, shared, "127.0.0.1", 0);
  ASSERT_TRUE(listening) << listening.error();

  struct Case {
    std::string target;
    bool pass_header;
    unsigned status;
    std::string body;
  };
  // Only the two /other requests get as far as the gate, where the header decides between 401 and
  // the fallback. /boom throws in the look and ends as a 500 without the gate being asked.
  const Case cases[] = {
      {"/in", false, 200, "in"},           {"/stop", false, 403, "looked"}, {"/other", false, 401, "gated"},
      {"/other?x", true, 200, "fallback"}, {"/boom", false, 500, ""},
  };
  LoopbackClient client((*listening)->port());
  for (const auto& c : cases) {
    auto request = make("GET", c.target);
    if (c.pass_header) request.headers.set("x-pass", "yes");
    auto answer = client.send(request);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"/other", "/other?x"})) << "the gate hears only what the look asks";
    ASSERT_EQ(handler_threads.size(), 1u);
    // Has to come before the direct call at the end, whose look does not run on the I/O thread and
    // would add a second id.
    EXPECT_EQ(look_threads, handler_threads) << "the look runs on the I/O thread";
    EXPECT_FALSE(gate_threads.contains(*handler_threads.begin())) << "the gate runs on the blocking pool";
  }

  Request direct{.method = "GET", .target = "/stop"};
  EXPECT_EQ(shared->handle(direct).body, "looked") << "the router looks first on its own too";
}

}  // namespace
}  // namespace zizo::server::http
