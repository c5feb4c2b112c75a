// A graceful stop, the same over plain HTTP and TLS: nothing new is accepted,
// idle keep-alive connections close at once (a request that comes a moment
// after the stop began answered 503 first), busy ones after their answer, and
// whatever outlives the grace period is closed.

#include "zizo/testing/eventually.hpp"
#include "zizo/testing/loopback_client.hpp"

#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>

namespace zizo::server::http {
namespace {

using zizo::testing::LoopbackClient;
using zizo::testing::make;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class GracefulStop : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { start(); }

  // The server, started again with `options` where one runs.
  void start(ServerOptions options = {}) {
    if (server_) {
      server_->stop();
      closed_.wait();
    }
    Router routes;
    routes.route(
        "/hello", {"GET"}, [](Request&) { return text_response(200, "hi", "text/plain"); }, Mode::Inline);
    // Busy on the blocking pool until the test lets it answer.
    routes.route("/slow", {"GET"}, [this, released = released_](Request&) {
      busy_.set_value();
      released.wait();
      return text_response(200, "done", "text/plain");
    });
    if (GetParam()) options.tls = TlsContext::from_pem(certificate_.cert_pem, certificate_.key_pem).value();
    server_ =
        Server::listen(runtime_, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0, options).value();
    closed_ = asio::co_spawn(io_context(runtime_), server_->closed(), asio::use_future);
  }

  std::unique_ptr<LoopbackClient> connect() {
    return std::make_unique<LoopbackClient>(server_->port(), GetParam() ? &certificate_ : nullptr);
  }

  void TearDown() override { release(); }

  // A request sent now whose answer is read on another thread; back once its
  // handler is busy.
  std::future<Response> ask_slow(LoopbackClient& client) {
    client.write_raw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    auto answer = std::async(std::launch::async, [&client] { return client.read(); });
    EXPECT_EQ(busy_.get_future().wait_for(60s), std::future_status::ready) << "the handler never began";
    return answer;
  }
  void release() {
    if (!let_go_) release_.set_value();
    let_go_ = true;
  }

  Runtime runtime_{RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  testing::TlsCertificate certificate_ = testing::self_signed_certificate();
  std::promise<void> busy_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool let_go_ = false;
  std::unique_ptr<Server> server_;
  std::future<void> closed_;
};

TEST_P(GracefulStop, IdleConnectionsCloseAtOnceAndBusyOnesAfterTheirAnswer) {
  auto idle = connect();
  EXPECT_EQ(idle->send(make("GET", "/hello")).body, "hi");
  auto busy = connect();
  auto answer = ask_slow(*busy);

  auto began = Clock::now();
  server_->shutdown(60s);
  EXPECT_TRUE(idle->closed()) << "an idle keep-alive connection closes in order at once";
  EXPECT_LT(Clock::now() - began, 20s) << "not at the end of the grace";
  EXPECT_TRUE(testing::eventually([&] {
    try {
      connect();
      return false;
    } catch (const std::system_error&) {
      return true;
    }
  })) << "no new connection once the last requests' moment is over";

  release();
  auto last = answer.get();
  EXPECT_EQ(last.body, "done") << "the busy connection gets its answer";
  EXPECT_FALSE(busy->keeps_alive()) << "and is told it is the last";
  EXPECT_TRUE(busy->closed());
  ASSERT_EQ(closed_.wait_for(20s), std::future_status::ready);
  EXPECT_LT(Clock::now() - began, 40s) << "done long before the grace period";
}

// For a moment after the stop began, a request that comes, on a connection
// that was waiting for one or on a new one (a balancer sent it as the stop
// began), is answered 503 with nothing done and its connection closes in
// order: the balancer sends it to another server rather than lose it with a
// connection closed or reset under it.
TEST_P(GracefulStop, ARequestThatComesOnceTheStopBeganIsAnswered503) {
  start({.last_request_window = 60s});
  auto idle = connect();
  EXPECT_EQ(idle->send(make("GET", "/hello")).body, "hi");
  server_->shutdown(60s);
  Response answer;
  ASSERT_TRUE(testing::eventually([&] {
    answer = connect()->send(make("GET", "/hello"));
    return answer.status == 503;
  })) << answer.status
      << " " << answer.body;
  EXPECT_EQ(answer.body, "Stopping.");
  EXPECT_EQ(testing::header(answer, "connection"), "close");
  idle->write_raw("POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  answer = idle->read();
  EXPECT_EQ(answer.status, 503) << "nothing done: the route takes no POST";
  EXPECT_EQ(answer.body, "Stopping.");
  EXPECT_FALSE(idle->keeps_alive());
  EXPECT_TRUE(idle->closed());
}

TEST_P(GracefulStop, WhatOutlivesTheGraceIsClosed) {
  auto stuck = connect();
  auto answer = ask_slow(*stuck);
  server_->shutdown(200ms);
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready)
      << "closed at the end of the grace, while the handler runs";
  EXPECT_ANY_THROW(answer.get()) << "closed without an answer";
  EXPECT_NE(closed_.wait_for(0s), std::future_status::ready) << "not ended while the handler runs";
  release();
  ASSERT_EQ(closed_.wait_for(20s), std::future_status::ready) << "ended once the handler returned";
}

TEST_P(GracefulStop, AStopWithNothingOpenEndsAtOnce) {
  auto began = Clock::now();
  server_->shutdown(60s);
  ASSERT_EQ(closed_.wait_for(20s), std::future_status::ready);
  EXPECT_LT(Clock::now() - began, 20s);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, GracefulStop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace zizo::server::http
