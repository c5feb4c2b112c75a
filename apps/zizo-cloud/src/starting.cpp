#include "zizo/cloud/starting.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/db/start_wait.hpp"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>

namespace zizo::cloud {
namespace {

namespace asio = boost::asio;
namespace http = server::http;

constexpr std::string_view kLog = "zizo_cloud";
// How often the start is looked at while it runs.
constexpr std::chrono::milliseconds kLookEvery{50};
// How long a step of the start may take before the copy says what it waits
// for: a first connection or a look at the lock takes a moment when nothing
// holds it, and one that has waited this long is told within a second.
constexpr std::chrono::milliseconds kTellAfter{500};

asio::awaitable<void> run_start(asio::thread_pool& blocking, std::function<void()> start) {
  co_await server::run_blocking(blocking, std::move(start));
}

http::Response starting_answer(http::Request&) {
  return http::text_response(503, std::string(server::db::start_wait_text(server::db::start_wait_now(kTellAfter))),
                             "text/plain; charset=utf-8");
}

// A step that waits without failing is told once, in the log; a failure
// the start tries again after is logged by the start itself.
void log_a_long_step(std::uint64_t& told) {
  auto step = server::db::start_step_under_way();
  if (!step || step->number == told || step->taken < kTellAfter ||
      step->waits_for == server::db::StartWaitsFor::Nothing)
    return;
  told = step->number;
  log::warn(kLog, "start: {} has not come back after {:.1f} s ({})", step->label,
            std::chrono::duration<double>(step->taken).count(), server::db::start_wait_text(step->waits_for));
}

}  // namespace

http::Router starting_routes() {
  http::Router routes;
  routes.route("/health", {"GET"}, starting_answer, http::Mode::Inline);
  routes.fallback(starting_answer, http::Mode::Inline);
  return routes;
}

asio::awaitable<void> start_telling_waits(server::Runtime& runtime, const Address& address, std::function<void()> start,
                                          std::shared_ptr<server::Shutdown> shutdown) {
  auto io = server::io_context(runtime).get_executor();
  auto& blocking = server::blocking_pool(runtime);
  // Shared with the task: it may end after this frame has.
  struct Run {
    std::atomic<bool> over = false;
    std::exception_ptr failure;
  };
  auto run = std::make_shared<Run>();
  asio::co_spawn(io, run_start(blocking, std::move(start)), [run](std::exception_ptr failure) {
    run->failure = failure;
    run->over.store(true);
  });

  std::unique_ptr<http::Server> listener;
  bool tried_to_listen = false;
  std::uint64_t told = 0;
  asio::steady_timer look(io);
  while (!run->over.load()) {
    // Again at each look while the start runs: a statement it sent after the
    // last cancel is cancelled too. A cancel is a connection of its own.
    if (shutdown->requested()) co_await server::run_blocking(blocking, [] { server::db::stop_waiting_at_start(); });
    log_a_long_step(told);
    if (!tried_to_listen && server::db::start_wait_now(kTellAfter) != server::db::StartWaitsFor::Nothing) {
      tried_to_listen = true;
      auto listening = http::Server::listen(runtime, std::make_shared<const http::Router>(starting_routes()),
                                            address.host, address.port, address.options);
      if (listening) {
        listener = std::move(*listening);
      } else {
        log::warn(kLog, "cloud: cannot answer while starting: {}", listening.error());
      }
    }
    look.expires_after(kLookEvery);
    co_await look.async_wait(asio::use_awaitable);
  }
  if (listener) {
    listener->stop();
    co_await listener->closed();
  }
  if (run->failure) std::rethrow_exception(run->failure);
}

}  // namespace zizo::cloud
