/*
 * Runs the update check again and again as a coroutine, and keeps the status file and the
 * supervisor log in step with it. It waits for the server's health first, then repeats check,
 * report and pause. Blocking work goes to the runtime's pools. runtime is held by reference and
 * must outlive the coroutine, while data_dir and options are its own copies.
 */
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/supervise.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/update/checker.hpp"
#include "zizo/workstation/update/health.hpp"

namespace zizo::workstation::update {

boost::asio::awaitable<void> run_checker(server::Runtime& runtime, std::filesystem::path data_dir, std::uint16_t port,
                                         CheckerOptions options) {
  if (!options.sleep) options.sleep = supervise::timer_sleep();
  if (!options.wait_for_health) {
    options.wait_for_health = [&runtime](std::chrono::seconds limit, std::uint16_t probed) {
      return wait_for_health(runtime, limit, probed);
    };
  }
  // Reads the clock afresh at each call, so every status gets the time at which it is written.
  auto now = [&] { return options.clock ? options.clock() : std::chrono::system_clock::now(); };
  // Lines are named before they are awaited: g++ 12 destroys temporaries inside co_await twice.
  auto log_line = [&](const std::string& line) -> boost::asio::awaitable<void> {
    co_await server::run_blocking(server::blocking_pool(runtime), [&] {
      supervise::supervisor_log(data_dir, line);
    });
  };
  write_status(data_dir, "waiting", std::nullopt, now());
  bool up = co_await options.wait_for_health(options.first_health_wait, port);
  // The first check runs at once all the same: it reports why it failed, and
  // the next follows an hour later.
  if (!up) {
    const std::string line = "update check: the server never came up, so the first look waits for the next interval";
    co_await log_line(line);
  }

  // Without options.checks this never ends. With 2 it checks, pauses, checks and returns; with 0
  // it returns without a check, after the health wait.
  for (std::uint64_t done = 0; !options.checks || done < *options.checks; ++done) {
    write_status(data_dir, "checking", std::nullopt, now());
    // The empty error only gives result a value before the try; a finished check or a caught
    // exception replaces it.
    std::expected<std::optional<std::string>, std::string> result = std::unexpected(std::string());
    try {
      result = co_await server::run_blocking(server::slow_pool(runtime),
                                             [&] { return check_for_update(data_dir, options); });
    } catch (const std::exception& failure) {
      // An exception becomes an ordinary failed result, so both kinds are reported below. This
      // also keeps the co_await for the log out of the handler, where C++ doesn't allow it.
      result = std::unexpected(std::string(failure.what()));
    }
    std::chrono::seconds pause = options.interval;
    if (!result) {
      const std::string line = "update check failed: " + result.error();
      co_await log_line(line);
      write_status(data_dir, "error", result.error(), now());
      // A failed check is followed by its own pause length; the other two outcomes keep the normal
      // interval.
      pause = options.failed_interval;
    } else if (!*result) {
      write_status(data_dir, "current", std::nullopt, now());
    } else {
      const std::string line = "update " + **result + " staged; it loads at the next restart, or from Update now";
      co_await log_line(line);
      write_status(data_dir, "ready", std::nullopt, now());
    }
    // Leaves before the pause, so the last check of a limited run returns at once.
    if (options.checks && done + 1 == *options.checks) break;
    co_await options.sleep(pause);
  }
}

}  // namespace zizo::workstation::update
