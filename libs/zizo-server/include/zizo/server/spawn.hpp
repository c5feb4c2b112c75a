#pragma once
// Background tasks: started once, never awaited by anyone, so nothing would
// hear of their end. spawn_logged starts one and logs a failure it returns or
// an exception that escapes it with the task's name.

#include "zizo/server/runtime_asio.hpp"

#include <expected>
#include <string>

namespace zizo::server {

void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string name);

// A task that may end with a reason, logged as "{name}: {reason}".
void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<std::expected<void, std::string>> task,
                  std::string name);

}  // namespace zizo::server
