#pragma once
// Notices for the window, the update checker's records, the staged update's
// start and the rollback to the version before, and the update steps the
// supervisor takes. The checker itself is update/checker.hpp, the local
// health probe update/health.hpp.

#include "zizo/server/runtime.hpp"
#include "zizo/workstation/supervise.hpp"

#include <boost/describe/class.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::update {

// The one message left for the user in notice.json; the window shows it once.
struct Notice {
  std::string text;
  std::string at;
  bool read = false;
  static constexpr std::string_view json_name = "Notice";
};
BOOST_DESCRIBE_STRUCT(Notice, (), (text, at, read))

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

// notice.json's text: indented by two spaces, members in the order text, at, read.
std::expected<std::string, std::string> notice_to_json(const Notice& notice);

// notice.json read back: an object with all three members; others are ignored.
std::optional<Notice> read_notice(const std::filesystem::path& data_dir);

// Replaces notice.json with {"text", "at", "read": false}; failures are ignored.
void write_notice(const std::filesystem::path& data_dir, std::string_view text);

// update-status.json of the data folder; nothing when missing or unreadable.
std::optional<Status> read_status(const std::filesystem::path& data_dir);

// Replaces update-status.json: `checked_at` null for "checking", the time of
// `now` otherwise. Failures are ignored.
void write_status(const std::filesystem::path& data_dir, std::string_view state,
                  std::optional<std::string_view> error = std::nullopt,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// staged/ready.json of the data folder; nothing when missing or unreadable.
// The installer itself is not looked at.
std::optional<Ready> read_staged_update(const std::filesystem::path& data_dir);

// How a program is started on its own (main::spawn_detached by default).
using Spawn = std::function<std::expected<void, std::string>(const std::filesystem::path& program,
                                                             std::optional<std::string_view> argument)>;

// Uses up staged/ready.json: when it names a newer version whose installer
// still has the recorded digest, writes update-pending.json and starts the
// installer. True: it started and this copy must end; false: nothing started.
std::expected<bool, std::string> start_staged_update(const std::filesystem::path& data_dir, const Spawn& spawn);

// The version of update-pending.json, which the supervisor of a just
// installed version watches; nothing when missing or unreadable.
std::optional<std::string> pending_update_version(const std::filesystem::path& data_dir);

// What the rollback's first stage needs of the system, replaced in tests.
struct RollbackStart {
  // The running program's file.
  std::function<std::expected<std::filesystem::path, std::string>()> running_program;
  Spawn spawn;
};
RollbackStart real_rollback_start();

// The first stage: rejects `version` (staged/rejected.txt), drops the pending
// update, leaves `notice` and starts a copy of this program with the word
// `rollback` from a fresh private folder of the temporary folder.
std::expected<void, std::string> prepare_rollback(const std::filesystem::path& data_dir, std::string_view version,
                                                  std::string_view notice,
                                                  const RollbackStart& start = real_rollback_start());

// What the rollback mode does to the install folder, replaced in tests.
struct RollbackSteps {
  std::function<void(const std::filesystem::path& install_dir)> stop_copies;
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<void(std::chrono::milliseconds)> pause;
  Spawn spawn;
};
RollbackSteps real_rollback_steps();

// The second stage, in the install folder: `current` goes to `rolled-back`,
// `previous` becomes `current` (else `current` comes back) and is started.
std::expected<void, std::string> rollback_in(const std::filesystem::path& install_dir, const RollbackSteps& steps);

// The `rollback` mode: rollback_in on main::programs_dir.
std::expected<void, std::string> rollback();

// The supervisor's update steps as this build takes them; the checker and the
// health probe run on `runtime`'s pools.
std::shared_ptr<supervise::UpdateSteps> supervisor_steps(server::Runtime& runtime);

}  // namespace zizo::workstation::update

namespace zizo::workstation::supervise {

// Logs that `version` did not become healthy within the supervisor's watch
// and runs the rollback's first stage with the notice that names it.
std::expected<void, std::string> give_up_new_version(
    const std::filesystem::path& data_dir, std::string_view version,
    const update::RollbackStart& start = update::real_rollback_start());

}  // namespace zizo::workstation::supervise
