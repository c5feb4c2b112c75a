#pragma once
// The serve process: data folder, clinic secrets, the private database and the
// shared server state, in a fixed order reported as start stages; then the
// background tasks and the role loop, which serves while this PC holds the
// clinic's serving role and stands by otherwise. SIGINT or SIGTERM, at any
// stage, ends it in order after the step under way, the database stopped.
// One serve process per data folder: a second one is refused.

#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/serve/shutdown.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::workstation::serve {

// Runs for the life of the process; success after an orderly stop.
boost::asio::awaitable<std::expected<void, std::string>> serve(server::Runtime& runtime);

// The failure of a second serve on a data folder in use. The entry reports it
// on standard error only and leaves the folder's files to the serve that runs there.
std::string already_running(const std::filesystem::path& data_dir);
bool is_already_running(std::string_view failure);

}  // namespace zizo::workstation::serve
