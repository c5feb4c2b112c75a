/*
 * Starts coroutines that nobody waits for and logs how they fail. Both spawn_logged overloads pass
 * co_spawn a completion handler that owns the task's name, as the handler runs after the call has
 * returned. A clean finish logs nothing, and the caller is not told of a failure.
 */
#include "zizo/server/spawn.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server {
namespace {

constexpr std::string_view kLog = "zizo_server::tasks";

// An exception_ptr can't be inspected directly, so it is rethrown here to reach the message; the
// second catch takes types not derived from std::exception.
void log_exception(const std::string& name, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log::error(kLog, "internal: the {} ended with an exception: {}", name, e.what());
  } catch (...) {
    log::error(kLog, "internal: the {} ended with an exception", name);
  }
}

}  // namespace

void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name) {
  asio::co_spawn(executor, std::move(task), [name = std::move(name)](std::exception_ptr failure) {
    if (failure) log_exception(name, failure);
  });
}

void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<std::expected<void, std::string>> task,
                  std::string name) {
  asio::co_spawn(executor, std::move(task),
                 [name = std::move(name)](std::exception_ptr failure, std::expected<void, std::string> outcome) {
                   // Tested first because after an exception the outcome is merely
                   // default-constructed, which for this type looks like success.
                   if (failure) {
                     log_exception(name, failure);
                   } else if (!outcome) {
                     log::error(kLog, "{}: {}", name, outcome.error());
                   }
                 });
}

}  // namespace zizo::server
