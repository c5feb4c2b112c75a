// The local health probe and the wait on it.

#include "zizo/workstation/update/health.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/http_fake.hpp"

#include <gtest/gtest.h>

#include <charconv>

namespace zizo::workstation::update::test {
namespace {

using namespace std::chrono_literals;

// Reads the digits after the last colon. The address is asked for without a path, so the port is
// the last thing in it.
std::uint16_t port_of(const testing::HttpFake& fake) {
  auto url = fake.url("");
  auto colon = url.rfind(':');
  std::uint16_t port = 0;
  std::from_chars(url.data() + colon + 1, url.data() + url.size(), port);
  return port;
}

TEST(HealthProbe, OnlyASuccessInTimeIsHealthy) {
  server::Runtime runtime;
  struct Case {
    int status;
    std::chrono::milliseconds delay;
    bool healthy;
  };
  // A 204 counts as healthy as much as a 200. The last case answers 200 after three seconds, which
  // is too late for the probe.
  const Case cases[] = {{200, 0ms, true}, {204, 0ms, true}, {503, 0ms, false}, {200, 3000ms, false}};
  for (const auto& c : cases) {
    testing::HttpFake fake("GET", "/health", c.status, "ok");
    if (c.delay.count() > 0) fake.script({{.status = c.status, .delay = c.delay}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server::block_on(runtime, local_server_healthy(runtime, port_of(fake))), c.healthy) << c.status;
    // The bound lies below the 3000 ms delay, so a probe that waited for the late answer would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms) << "the probe gives up after two seconds";
    // One request per probe: neither an error status nor a timeout is tried again.
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

TEST(HealthProbe, TheWaitProbesOnlyBeforeItsDeadline) {
  server::Runtime runtime;
  // A clock that moves only when the wait sleeps, so minutes of waiting take no real time.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  int probes = 0;
  HealthWait wait{
      .now = [&] { return now; },
      .sleep = [&](std::chrono::milliseconds pause) -> boost::asio::awaitable<void> {
        now += pause;
        co_return;
      },
      .probe = [&](std::uint16_t) -> boost::asio::awaitable<bool> {
        ++probes;
        co_return false;
      },
  };
  // A limit of zero is already used up, so the wait fails without a single probe.
  EXPECT_FALSE(server::block_on(runtime, wait_for_health(runtime, 0s, 1, wait)));
  EXPECT_EQ(probes, 0);
  EXPECT_FALSE(server::block_on(runtime, wait_for_health(runtime, 3s, 1, wait)));
  // Two probes fit into three seconds of this clock; a third would not come before the deadline.
  EXPECT_EQ(probes, 2);

  // The count goes on from 2, so the first probe of this wait makes it 3 and fails, and the second
  // makes it 4 and succeeds.
  wait.probe = [&](std::uint16_t) -> boost::asio::awaitable<bool> { co_return ++probes == 4; };
  EXPECT_TRUE(server::block_on(runtime, wait_for_health(runtime, 180s, 1, wait)));
}

}  // namespace
}  // namespace zizo::workstation::update::test
