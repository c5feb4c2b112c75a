// The listener under pressure: a cap on open connections, refused at once
// past it (but for the health check) and on those of one address, a short
// wait for a first request, idle connections making way at the cap, and a
// pause instead of a spinning loop when the process runs out of descriptors.

#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"

#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/silent_connections.hpp"
#include "zizo/testing/slow_clients.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace zizo::server::http {
namespace {

using zizo::testing::LoopbackClient;
using zizo::testing::make;
using namespace std::chrono_literals;

std::unique_ptr<Server> health_server(Runtime& runtime, ServerOptions options = {}) {
  Router routes;
  routes.route("/health", {"GET"}, server::health(std::make_shared<Health>()), Mode::Inline);
  return Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0, options).value();
}

// Lets blocked handlers go however the test ends, so that the runtime can stop.
struct Release {
  std::promise<void> promise;
  ~Release() {
    try {
      promise.set_value();
    } catch (const std::future_error&) {
    }
  }
};

// A server of two places, plain or TLS, both held by a request to /busy whose
// handler waits for `release`; /health answers as ever.
struct FullServer {
  FullServer(bool over_tls, RuntimeOptions threads) : runtime(threads) {
    Router routes;
    routes.route("/health", {"GET"}, server::health(std::make_shared<Health>()), Mode::Inline);
    routes.route("/busy", {"GET"}, [this, released = release.promise.get_future().share()](Request&) {
      ++entered;
      released.wait();
      return empty_response(204);
    });
    ServerOptions options{.max_connections = 2};
    if (over_tls) {
      auto certificate = testing::self_signed_certificate();
      options.tls = TlsContext::from_pem(certificate.cert_pem, certificate.key_pem).value();
      client.trust_pem = certificate.cert_pem;
    }
    server = Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0, options).value();
    first = std::make_unique<LoopbackClient>(server->port(), client);
    second = std::make_unique<LoopbackClient>(server->port(), client);
    first->write_raw("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
    second->write_raw("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  bool both_held() { return testing::eventually([&] { return entered == 2; }); }

  Runtime runtime;
  std::atomic<int> entered{0};
  Release release;
  testing::ClientOptions client;
  std::unique_ptr<Server> server;
  std::unique_ptr<LoopbackClient> first;
  std::unique_ptr<LoopbackClient> second;
};

// With every place busy, a new connection is told so at once rather than left
// in the listen queue, and the health check a balancer sends is answered all
// the same: a full server is not taken for a dead one. Plain or TLS.
TEST(ServerLimits, AtTheCapWithEveryOneBusyANewConnectionIsRefusedAtOnceAndHealthAnswered) {
  for (bool over_tls : {false, true}) {
    testing::LogCapture log;
    FullServer full(over_tls, RuntimeOptions{1, 2});
    ASSERT_TRUE(full.both_held()) << over_tls;

    for (std::string_view path : {"/busy", "/health", "/busy"}) {
      auto asked = std::chrono::steady_clock::now();
      LoopbackClient late(full.server->port(), full.client);
      late.write_raw("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(testing::eventually([&] { return late.available() > 0; }, 2s))
          << path << " over TLS " << over_tls << ": answered at once";
      auto answer = late.read();
      if (path == "/health") {
        EXPECT_EQ(answer.body, "ok") << over_tls;
      } else {
        EXPECT_EQ(answer.status, 503) << path << over_tls;
        EXPECT_EQ(answer.body, "Too many connections.") << over_tls;
      }
      EXPECT_FALSE(late.keeps_alive()) << path << over_tls;
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << path << over_tls;
    }
    EXPECT_EQ(full.entered, 2) << "no handler ran past the cap";
    EXPECT_EQ(log.count("http: 2 connections open, the most this server takes; new ones are answered 503"), 1)
        << log.text();

    full.release.promise.set_value();
    EXPECT_EQ(full.first->read().status, 204) << over_tls;
    full.first.reset();
    // The server learns of the closed connection when its loop next runs,
    // which a loaded machine may put off past the next one's request.
    EXPECT_TRUE(testing::eventually([&] {
      LoopbackClient again(full.server->port(), full.client);
      return again.send(make("GET", "/health")).body == "ok" && again.keeps_alive();
    })) << "served in a place of its own once one is free, over TLS " << over_tls;
  }
}

// Past the cap only a few connections at once are read for their answer, each
// for a short while: a flood of them takes no more memory or descriptors. One
// more takes the place of the one that has waited the longest for its request.
TEST(ServerLimits, PastTheCapOnlyAFewConnectionsAreHeldAndNotForLong) {
  testing::LogCapture log;
  Runtime runtime{RuntimeOptions{1, 2}};
  Release release;
  std::shared_future<void> released = release.promise.get_future().share();
  std::atomic<bool> entered{false};
  Router routes;
  routes.route("/busy", {"GET"}, [&entered, released](Request&) {
    entered = true;
    released.wait();
    return empty_response(204);
  });
  auto server =
      Server::listen(runtime, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0,
                     ServerOptions{.max_connections = 1, .max_refused_at_once = 2, .refused_request_timeout = 1s})
          .value();
  LoopbackClient busy(server->port());
  busy.write_raw("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(testing::eventually([&] { return entered.load(); }));

  LoopbackClient silent_one(server->port());
  LoopbackClient silent_two(server->port());
  auto opened = std::chrono::steady_clock::now();
  LoopbackClient third(server->port());
  EXPECT_EQ(third.send(make("GET", "/busy")).status, 503) << "a third past the cap is answered";
  std::size_t read = 1;
  silent_one.read_to_end(&read);
  EXPECT_EQ(read, 0u) << "in the place of the one that waited the longest, closed unanswered";
  EXPECT_TRUE(log.has("http: 2 connections past the cap wait for their answer; each new one takes the place of the "
                      "one that has waited the longest"))
      << log.text();
  read = 1;
  silent_two.read_to_end(&read);
  EXPECT_EQ(read, 0u) << "a connection past the cap that says nothing is closed unanswered";
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 5s) << "not the ten seconds a served connection may wait";

  LoopbackClient later(server->port());
  EXPECT_EQ(later.send(make("GET", "/busy")).status, 503) << "answered again once those are gone";
}

// Clients that send their request a byte a second hold the places past the
// cap only until a newer connection comes: a balancer's health check, which
// asks at once, is answered every time, plain or TLS, though the crowd comes
// back as soon as it is closed.
TEST(ServerLimits, SlowClientsPastTheCapCannotKeepTheHealthCheckOut) {
  constexpr int kCrowd = 200;
  constexpr int kChecks = 50;
  for (bool over_tls : {false, true}) {
    testing::LogCapture log;
    FullServer full(over_tls, RuntimeOptions{2, 2});
    ASSERT_TRUE(full.both_held()) << over_tls;

    // A request's start, or a TLS record's header and a long handshake's, then one byte after another.
    const std::string start = over_tls ? std::string("\x16\x03\x01\x40\x00\x01\x00\x3f\xfc", 9)
                                       : std::string("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    testing::SlowClients crowd(full.server->port(), kCrowd, start, over_tls ? '\0' : 'a', 1s);
    ASSERT_TRUE(testing::eventually([&] { return crowd.closed() >= kCrowd; }))
        << "the crowd has taken every place past the cap and keeps coming back";
    int answered = 0;
    for (int check = 0; check < kChecks; ++check) {
      try {
        LoopbackClient balancer(full.server->port(), full.client);
        if (balancer.send(make("GET", "/health")).body == "ok") ++answered;
      } catch (const std::system_error&) {
        // Closed unanswered.
      }
    }
    EXPECT_EQ(answered, kChecks) << "over TLS " << over_tls;
    EXPECT_TRUE(log.has("each new one takes the place of the one that has waited the longest")) << log.text();
    full.release.promise.set_value();
  }
}

TEST(ServerLimits, AtTheCapTheConnectionIdleTheLongestMakesWay) {
  Runtime runtime{RuntimeOptions{1, 1}};
  auto server = health_server(runtime, ServerOptions{.max_connections = 2});
  LoopbackClient first(server->port());
  LoopbackClient second(server->port());
  EXPECT_EQ(first.send(make("GET", "/health")).body, "ok");
  EXPECT_EQ(second.send(make("GET", "/health")).body, "ok");

  auto asked = std::chrono::steady_clock::now();
  LoopbackClient third(server->port());
  EXPECT_EQ(third.send(make("GET", "/health")).body, "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "not after an idle connection timed out";
  first.read_to_end();
  EXPECT_EQ(second.send(make("GET", "/health")).body, "ok") << "the one idle for less time stays";
}

// One LAN machine holds as many connections as it can open; a desk on another
// address is still answered at once, on the server's own settings, plain or TLS.
TEST(ServerLimits, OneAddressCannotTakeEveryConnection) {
  for (bool over_tls : {false, true}) {
    Runtime runtime{RuntimeOptions{1, 1}};
    Router routes;
    routes.route("/health", {"GET"}, server::health(std::make_shared<Health>()), Mode::Inline);
    std::optional<testing::TlsCertificate> certificate;
    if (over_tls) certificate = testing::self_signed_certificate();
    testing::LoopbackServer server(runtime, std::move(routes), certificate);
    testing::SilentConnections flood(server.port(), "127.0.0.2", 700);
    auto asked = std::chrono::steady_clock::now();
    auto desk = server.connect();
    EXPECT_EQ(desk.send(make("GET", "/health")).body, "ok") << over_tls;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << over_tls;
  }
}

// Behind a balancer every connection comes from its address: each counts
// against the client its requests come from, and moves with them.
TEST(ServerLimits, ATrustedProxysConnectionsCountAgainstTheClientTheyCarry) {
  Runtime runtime{RuntimeOptions{1, 1}};
  auto server = health_server(runtime, ServerOptions{.max_connections_per_peer = 2, .trusted_proxies = {"127.0.0.1"}});
  auto from = [&](LoopbackClient& connection, std::string_view client) {
    auto request = make("GET", "/health");
    request.headers.set("X-Forwarded-For", client);
    return connection.send(request);
  };
  LoopbackClient first(server->port());
  LoopbackClient second(server->port());
  LoopbackClient third(server->port());
  LoopbackClient other(server->port());
  EXPECT_EQ(from(first, "203.0.113.7").status, 200);
  EXPECT_EQ(from(second, "203.0.113.7").status, 200);
  auto crowded = from(third, "203.0.113.7");
  EXPECT_EQ(crowded.status, 503);
  EXPECT_EQ(crowded.body, "Too many connections from one address.");
  EXPECT_TRUE(third.closed());
  EXPECT_EQ(from(other, "203.0.113.8").status, 200) << "more than two connections come from the balancer";

  EXPECT_EQ(from(first, "203.0.113.8").status, 200) << "a kept connection now carries another client";
  LoopbackClient again(server->port());
  EXPECT_EQ(from(again, "203.0.113.7").status, 200) << "and no longer counts against the first";
  LoopbackClient unnamed(server->port());
  EXPECT_EQ(unnamed.send(make("GET", "/health")).status, 200) << "without the header it is the proxy's own";
}

TEST(ServerLimits, AConnectionThatSendsNoFirstRequestSoonIsClosed) {
  Runtime runtime{RuntimeOptions{1, 1}};
  auto server = health_server(runtime, ServerOptions{.first_request_timeout = 300ms});
  LoopbackClient silent(server->port());
  auto opened = std::chrono::steady_clock::now();
  silent.read_to_end();
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 5s) << "not the minute a kept connection may wait";

  LoopbackClient kept(server->port());
  EXPECT_EQ(kept.send(make("GET", "/health")).body, "ok");
  EXPECT_EQ(kept.send(make("GET", "/health")).body, "ok") << "an answered connection waits for its next request";
}

// Keeps the process's descriptor limit where it was, whatever the test does.
class DescriptorLimit {
 public:
  DescriptorLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
  ~DescriptorLimit() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_) ::close(fd);
  }
  // No descriptor is left free: the limit is the highest open one, and the
  // free numbers below it are taken.
  void exhaust() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  }
  void restore() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_) ::close(fd);
    fillers_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(ServerLimits, RunningOutOfDescriptorsPausesTheAcceptLoopWithoutFloodingTheLog) {
  testing::LogCapture log;
  Runtime runtime{RuntimeOptions{1, 1}};
  auto server = health_server(runtime);
  // The client's socket is made before the limit closes in; connecting takes no descriptor.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  DescriptorLimit limit;
  limit.exhaust();
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  constexpr std::string_view kRefused = "http: cannot accept connections: Too many open files";
  bool refused = testing::eventually([&] { return log.has(kRefused); });
  // A few more tries of the loop, each after its pause of 100 ms, that must not be logged again.
  std::this_thread::sleep_for(500ms);
  limit.restore();
  ASSERT_TRUE(refused) << log.text().substr(0, 2000);
  EXPECT_EQ(log.count(kRefused), 1) << log.text().substr(0, 2000);

  std::string ask = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(client, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  std::string answer;
  char bytes[1024];
  for (ssize_t n; (n = ::read(client, bytes, sizeof bytes)) > 0;) answer.append(bytes, static_cast<std::size_t>(n));
  ::close(client);
  EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
  EXPECT_EQ(log.count("http: accepting again after"), 1) << log.text().substr(0, 2000);
}

}  // namespace
}  // namespace zizo::server::http
