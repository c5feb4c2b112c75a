#pragma once
// The serve process: data folder, clinic secrets, the private database and the
// shared server state, in a fixed order reported as start stages; then the
// background tasks and the role loop, which serves while this PC holds the
// clinic's serving role and stands by otherwise, until SIGINT or SIGTERM.

#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/serve/signal.hpp"

#include <expected>
#include <string>

namespace zizo::workstation::serve {

// Runs for the life of the process; success after an orderly stop.
boost::asio::awaitable<std::expected<void, std::string>> serve(server::Runtime& runtime);

// Sets the shutdown signal on SIGINT or SIGTERM (at once when the wait cannot
// be set up), then ends.
boost::asio::awaitable<void> watch_interrupt(Signal<bool>::Writer shutdown);

}  // namespace zizo::workstation::serve
