/*
 * Acts on the cloud's word that a version is withdrawn, which may come with each lease reply. At
 * night it prepares the rollback; by day it only leaves a notice, once per version.
 */
#include "zizo/workstation/sync/rollback.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/startup.hpp"

#include <fmt/format.h>

#include <ctime>

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";
constexpr std::string_view kTold = "rollback-told.txt";

// Night is 21:00 to 6:59: hours 21 and 6 count, 7 and 20 do not. An unknown hour counts as day, so
// no rollback starts on it.
bool night(std::optional<int> hour) { return hour && (*hour < 7 || *hour >= 21); }

}  // namespace

std::optional<int> local_hour() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return std::nullopt;
  return local.tm_hour;
}

void handle_rollback(std::string_view withdrawn, std::optional<int> hour, const update::RollbackStart& start) {
  if (withdrawn != kVersion) return;
  auto data = main::data_dir();
  if (!data) return;
  if (night(hour)) {
    log::warn(kLog, "Ostrel withdrew {}: going back to the version before it", withdrawn);
    auto notice = fmt::format("Ostrel withdrew version {}, so this PC went back to the version before it.", withdrawn);
    // A failure is only logged; the next call at night tries again.
    if (auto started = update::prepare_rollback(*data, withdrawn, notice, start); !started)
      log::error(kLog, "rollback: {}", started.error());
    return;
  }
  // The file holds the version last announced. It is written after the notice, so a failed write
  // repeats the notice rather than losing it.
  if (auto told = platform::read_file(*data / kTold); told && *told == withdrawn) return;
  update::write_notice(
      *data,
      fmt::format("Ostrel {} is being withdrawn. This PC goes back to the version before it tonight.", withdrawn));
  (void)platform::replace_file(*data / kTold, withdrawn);
}

}  // namespace zizo::workstation::sync
