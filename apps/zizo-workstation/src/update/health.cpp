/*
 * Finds out whether the local server answers its health address, once or repeatedly until a
 * deadline. The blocking request runs on the slow pool, so the coroutine's own thread stays free.
 */
#include "zizo/workstation/update/health.hpp"

#include "http_get.hpp"
#include "zizo/server/runtime_asio.hpp"

namespace zizo::workstation::update {

boost::asio::awaitable<bool> local_server_healthy(server::Runtime& runtime, std::uint16_t port,
                                                  std::chrono::milliseconds limit) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  try {
    co_return co_await server::run_blocking(server::slow_pool(runtime), [&] {
      GetLimits limits{
          .whole = limit, .connect = std::nullopt, .read = std::nullopt, .trusted_authority = std::nullopt};
      auto status = http_get(url, limits, [](std::string_view) { return true; });
      return status && *status >= 200 && *status <= 299;
    });
  } catch (const std::exception&) {
    // A probe that throws counts as unhealthy, so wait_for_health goes on to its next try.
    co_return false;
  }
}

boost::asio::awaitable<bool> wait_for_health(server::Runtime& runtime, std::chrono::seconds limit, std::uint16_t port,
                                             HealthWait wait) {
  if (!wait.sleep) wait.sleep = supervise::timer_sleep();
  auto deadline = wait.now() + limit;
  // The deadline is tested only between probes: a limit of zero gives false without probing, and a
  // probe or pause already begun is not cut short.
  while (wait.now() < deadline) {
    bool healthy = wait.probe ? co_await wait.probe(port) : co_await local_server_healthy(runtime, port);
    if (healthy) co_return true;
    co_await wait.sleep(kProbePause);
  }
  co_return false;
}

}  // namespace zizo::workstation::update
