// Background tasks are awaited by no one: whatever ends them is logged under
// their name. Outside calls run on a pool of their own.

#include "zizo/server/spawn.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace zizo::server {
namespace {

using namespace std::chrono_literals;

asio::awaitable<void> throws() {
  throw std::runtime_error("boom");
  co_return;
}

asio::awaitable<std::expected<void, std::string>> fails() { co_return std::unexpected("the cloud is away"); }

asio::awaitable<std::expected<void, std::string>> succeeds() { co_return std::expected<void, std::string>{}; }

TEST(SpawnLogged, AFailureOrAnExceptionIsLoggedWithTheTasksName) {
  testing::LogCapture log;
  {
    Runtime runtime{RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
    auto io = io_context(runtime).get_executor();
    spawn_logged(io, throws(), "sync loop");
    spawn_logged(io, fails(), "backup loop");
    spawn_logged(io, succeeds(), "realtime listener");
    EXPECT_TRUE(testing::eventually([&] { return log.count("zizo_server::tasks") >= 2; })) << log.text();
  }
  EXPECT_TRUE(log.has("error zizo_server::tasks: internal: the sync loop ended with an exception: boom")) << log.text();
  EXPECT_TRUE(log.has("error zizo_server::tasks: backup loop: the cloud is away")) << log.text();
  EXPECT_FALSE(log.has("realtime listener")) << log.text();
}

TEST(SlowPool, RunsWhileTheBlockingPoolIsBusy) {
  Runtime runtime{RuntimeOptions{.io_threads = 1, .blocking_threads = 1, .slow_threads = 1}};
  std::promise<void> release;
  asio::post(blocking_pool(runtime), [held = release.get_future()]() mutable { held.wait(); });
  auto done =
      asio::co_spawn(io_context(runtime), run_blocking(slow_pool(runtime), [] { return 42; }), asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 42);
  release.set_value();
}

}  // namespace
}  // namespace zizo::server
