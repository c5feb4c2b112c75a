#pragma once
// The supervisor, which runs and restarts the serve process; here, its log.

#include <filesystem>
#include <string_view>

namespace zizo::workstation::supervise {

// Logs the text and appends "<time> <text>" to supervisor.log, moving a log past
// 1 MiB aside to supervisor.old.log first. Never fails.
void supervisor_log(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace zizo::workstation::supervise
