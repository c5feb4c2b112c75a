/*
 * Gathers what this PC tells the cloud about itself when a round asks for the lease. A value that
 * can't be read does not stop the report: the backup age and the disk space stay empty, while the
 * backlog falls back to 0.
 */
#include "zizo/version.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/round.hpp"

#include <boost/describe/class.hpp>

#include <filesystem>
#include <limits>

namespace zizo::workstation::sync {
namespace {

struct Backlog {
  std::int64_t entries = 0;
};
BOOST_DESCRIBE_STRUCT(Backlog, (), (entries))

constexpr std::string_view kBacklog = "select count(*) as entries from public.zizo_sync_log where origin is null";

// Counts log entries with no origin, this PC's own writes. 0 can also mean that the count failed,
// not that nothing waits.
std::int64_t backlog(server::db::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return 0;
  auto rows = (*lease)->query(kBacklog);
  if (!rows) return 0;
  auto count = rows->one<Backlog>();
  return count ? count->entries : 0;
}

std::optional<std::int64_t> backup_age() {
  auto folder = backup::backups_dir();
  if (!folder) return std::nullopt;
  auto age = backup::newest_backup_age(*folder, std::chrono::system_clock::now());
  if (!age) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(*age).count();
}

std::optional<std::int64_t> free_disk_mb() {
  auto data = main::data_dir();
  if (!data) return std::nullopt;
  std::error_code ec;
  auto space = std::filesystem::space(*data, ec);
  if (ec || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  // Bytes to whole mebibytes, rounded down: 5,368,709,120 bytes gives 5120.
  return static_cast<std::int64_t>(space.available >> 20);
}

}  // namespace

api::sync::PcReport pc_report(server::db::Pool& pool, std::int64_t clock) {
  return api::sync::PcReport{
      .version = std::string(kVersion),
      .backlog = backlog(pool),
      .backup_age_s = backup_age(),
      .clock = clock,
      .free_disk_mb = free_disk_mb(),
  };
}

// `follow_lease` compares this text with the stored `holder_lan` to tell this PC from another, so
// both need the same address:port form.
std::optional<std::string> lan_text() {
  auto address = serve::lan_address();
  if (!address) return std::nullopt;
  return *address + ":" + std::to_string(serve::http_port());
}

}  // namespace zizo::workstation::sync
