#pragma once
// Notices for the window, and the update steps the supervisor takes.

#include "zizo/workstation/supervise.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace zizo::workstation::update {

// Replaces notice.json with {"text", "at", "read": false}; failures are ignored.
void write_notice(const std::filesystem::path& data_dir, std::string_view text);

// The supervisor's update steps as this build takes them: it downloads and
// stages nothing yet, so nothing is ever staged, pending or checked.
std::shared_ptr<supervise::UpdateSteps> supervisor_steps();

}  // namespace zizo::workstation::update
