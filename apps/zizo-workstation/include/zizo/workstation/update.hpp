#pragma once
// Notices for the window, and (later) the staged-update steps.

#include <filesystem>
#include <string_view>

namespace zizo::workstation::update {

// Replaces notice.json with {"text", "at", "read": false}; failures are ignored.
void write_notice(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace zizo::workstation::update
