/*
 * Turns the latest report of each PC into sentences about what needs attention. needs runs the
 * query and maps its rows by position, then pc_needs compares each value with its limit; one PC
 * may yield several sentences or none.
 */
#include "need.hpp"

#include "zizo/server/control/statements.hpp"
#include "zizo/server/db/positional.hpp"

#include <fmt/format.h>

namespace zizo::server::control::alerts {
namespace {

constexpr std::int64_t kSilentMinutes = 24 * 60;
constexpr std::int64_t kBackupHours = 50;
// The first offset that counts, in either direction: 120 seconds raises nothing, 121 does.
constexpr std::int64_t kClockSeconds = 121;
constexpr std::int64_t kDiskMb = 2048;
// The first count that raises a sentence; 1000 waiting changes are still quiet.
constexpr std::int64_t kBacklog = 1001;

// Filled by column position, so the order in the describe list below must follow the select list
// of kPcReports.
struct ReportColumns {
  std::string id;
  std::string org;
  std::string clinic;
  std::string name;
  std::optional<std::int64_t> minutes_silent;
  std::optional<std::int64_t> backup_hours;
  std::optional<std::int64_t> clock_offset_s;
  std::optional<std::int64_t> free_disk_mb;
  std::optional<std::int64_t> backlog;
};
BOOST_DESCRIBE_STRUCT(ReportColumns, (),
                      (id, org, clinic, name, minutes_silent, backup_hours, clock_offset_s, free_disk_mb, backlog))

}  // namespace

std::vector<std::string> pc_needs(const PcReport& pc) {
  std::vector<std::string> what;
  // The limit is inclusive and the hours are rounded down: 1440 minutes says 24 hours, and 1499
  // still says 24.
  if (pc.minutes_silent && *pc.minutes_silent >= kSilentMinutes)
    what.push_back(fmt::format("{} has not checked in for {} hours", pc.name, *pc.minutes_silent / 60));
  if (pc.backup_hours && *pc.backup_hours >= kBackupHours)
    what.push_back(fmt::format("{}'s newest backup is {} hours old", pc.name, *pc.backup_hours));
  // A clock behind by 125 seconds is "-2 minutes off": the division keeps the sign.
  if (pc.clock_offset_s && (*pc.clock_offset_s >= kClockSeconds || *pc.clock_offset_s <= -kClockSeconds))
    what.push_back(fmt::format("{}'s clock is {} minutes off", pc.name, *pc.clock_offset_s / 60));
  // Unlike the other limits this one is exclusive: 2048 MB raises nothing, 2047 does.
  if (pc.free_disk_mb && *pc.free_disk_mb < kDiskMb)
    what.push_back(fmt::format("{} has {} MB of disk left", pc.name, *pc.free_disk_mb));
  if (pc.backlog && *pc.backlog >= kBacklog)
    what.push_back(fmt::format("{} has {} changes not yet sent", pc.name, *pc.backlog));
  return what;
}

std::expected<std::vector<Need>, ApiError> needs(db::Tx& tx) {
  auto result = tx.query(sql::kPcReports);
  if (!result) return std::unexpected(control_internal_error(result.error()));
  auto reports = db::by_position<ReportColumns>(*result);
  if (!reports) return std::unexpected(control_internal_error(reports.error()));
  std::vector<Need> out;
  for (auto& row : *reports) {
    PcReport pc{std::move(row.name), row.minutes_silent, row.backup_hours,
                row.clock_offset_s,  row.free_disk_mb,   row.backlog};
    // org and clinic are copied, not moved, because a later sentence of the same PC needs them
    // again.
    for (auto& what : pc_needs(pc)) out.push_back(Need{row.org, row.clinic, std::move(what)});
  }
  return out;
}

}  // namespace zizo::server::control::alerts
