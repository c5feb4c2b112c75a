#pragma once
// Notices for the window, and the update steps the supervisor takes.

#include "zizo/workstation/supervise.hpp"

#include <boost/describe/class.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::update {

// The update checker's record in update-status.json.
struct Status {
  std::string state;
  std::optional<std::string> checked_at;
  std::optional<std::string> error;
  static constexpr std::string_view json_name = "Status";
};
BOOST_DESCRIBE_STRUCT(Status, (), (state, checked_at, error))

// A downloaded and verified release, staged/ready.json.
struct Ready {
  std::string version;
  std::string file;
  std::string sha256;
  static constexpr std::string_view json_name = "Ready";
};
BOOST_DESCRIBE_STRUCT(Ready, (), (version, file, sha256))

// update-status.json of the data folder; nothing when missing or unreadable.
std::optional<Status> read_status(const std::filesystem::path& data_dir);

// staged/ready.json of the data folder; nothing when missing or unreadable.
// The installer itself is not looked at.
std::optional<Ready> read_staged_update(const std::filesystem::path& data_dir);

// Replaces notice.json with {"text", "at", "read": false}; failures are ignored.
void write_notice(const std::filesystem::path& data_dir, std::string_view text);

// The supervisor's update steps as this build takes them: it downloads and
// stages nothing yet, so nothing is ever staged, pending or checked.
std::shared_ptr<supervise::UpdateSteps> supervisor_steps();

}  // namespace zizo::workstation::update
