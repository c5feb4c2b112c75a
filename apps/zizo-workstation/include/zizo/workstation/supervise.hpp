#pragma once
// The supervisor: one per data folder (supervisor.lock), it keeps the serve
// process running, restarts it after quick failures with a growing back-off
// and gives up after the fifth, watches a newly installed version, and applies
// a staged update when asked or at night. Its log is supervisor.log.

#include "zizo/server/runtime_asio.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::supervise {

// How long a newly installed version has to answer /health, counted from the
// end of its start's database step.
inline constexpr std::chrono::seconds kHealthWatch{180};
// How long that step may last: its first start over a large database brings
// the schema up to the new version, which may take minutes, and its start
// status says it is still at it. A step longer than this is taken for one
// that does not work, and the watch counts from there.
inline constexpr std::chrono::minutes kDatabaseStep{30};
// How long a serve process asked to stop (SIGTERM) has before it is killed.
inline constexpr std::chrono::seconds kStopGrace{30};
inline constexpr std::chrono::seconds kTick{2};

inline constexpr std::string_view kGiveUpText =
    "Ostrel stopped because it kept shutting down right after starting. Restart this PC. If it happens again, call "
    "Ostrel support and give them the supervisor.log file in the Ostrel Workstation data folder.";

// The give-up where the data folder's disk is full (startup::disk_full): the
// restart that follows freeing space is what brings Ostrel back.
inline constexpr std::string_view kDiskFullGiveUpText =
    "Ostrel stopped because this PC's disk is full, so its database could not write. Free space on the disk, then "
    "restart this PC. If it happens again, call Ostrel support.";

// The update steps the supervisor takes; the update module provides them. The
// blocking ones are called from the blocking pool.
class UpdateSteps {
 public:
  virtual ~UpdateSteps() = default;
  // Starts a staged installer: true when one started and this copy must end.
  virtual std::expected<bool, std::string> start_staged_update(const std::filesystem::path& data_dir) = 0;
  // The version installed by the update that is now running for the first time.
  virtual std::optional<std::string> pending_update_version(const std::filesystem::path& data_dir) = 0;
  // Whether a verified update is staged and ready to start.
  virtual bool staged_update_ready(const std::filesystem::path& data_dir) = 0;
  // True once the local server answers /health within the limit.
  virtual boost::asio::awaitable<bool> wait_for_health(std::chrono::seconds limit, std::uint16_t port) = 0;
  // The update checker, a task of its own for the supervisor's life.
  virtual boost::asio::awaitable<void> update_checker(std::filesystem::path data_dir, std::uint16_t port) = 0;
  // Logs that `version` did not become healthy and puts the previous version back.
  virtual std::expected<void, std::string> abandon_new_version(const std::filesystem::path& data_dir,
                                                               std::string_view version) = 0;
};

using Sleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

struct Options {
  std::shared_ptr<UpdateSteps> steps;
  // The file started as "{program} serve"; empty: this program's own file.
  std::filesystem::path program;
  // Measures how long each serve process ran.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Every wait of the supervisor: ticks, back-offs, the stop grace, a standby's health watch.
  Sleep sleep;
  // The local hour (0 to 23), or nothing when it cannot be read.
  std::function<std::optional<int>()> local_hour;
  // Completes when the supervisor is asked to stop (SIGINT or SIGTERM by default).
  std::function<boost::asio::awaitable<void>()> interrupted;
};

// A real timer that waits the given time divided by `divisor` (tests speed it up).
Sleep timer_sleep(unsigned divisor = 1);

// Runs the supervisor to its end: success when it stopped as it should (a
// second supervisor included), else the error for the entry's error tail.
boost::asio::awaitable<std::expected<void, std::string>> supervise(server::Runtime& runtime, Options options);

// Logs the text and appends "<time> <text>" to supervisor.log, moving a log past
// 1 MiB aside to supervisor.old.log first. Never fails.
void supervisor_log(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace zizo::workstation::supervise
