/*
 * Reads and writes the small JSON records in the data folder that carry update news: the notice,
 * the checker's status and the staged installer. Reads share read_record, and writes replace the
 * whole file. Writers report nothing back, so a caller can't learn from them that a record was
 * lost.
 */
#include "zizo/workstation/update.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/files.hpp"

namespace zizo::workstation::update {
namespace {

// A file that can't be read and a text that doesn't decode as Record both give nullopt, so callers
// treat a damaged record as an absent one.
template <class Record>
std::optional<Record> read_record(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto record = api::json::read<Record>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::expected<std::string, std::string> notice_to_json(const Notice& notice) {
  return api::json::to_json_pretty(notice);
}

std::optional<Notice> read_notice(const std::filesystem::path& data_dir) {
  return read_record<Notice>(data_dir / "notice.json");
}

void write_notice(const std::filesystem::path& data_dir, std::string_view text) {
  Notice notice{std::string(text), api::rfc3339_utc(std::chrono::system_clock::now()), false};
  auto json = notice_to_json(notice);
  if (!json) return;
  // A missing data folder is not made: the notice is never essential.
  std::error_code ec;
  if (!std::filesystem::is_directory(data_dir, ec)) return;
  (void)platform::replace_file(data_dir / "notice.json", *json);
}

std::optional<Status> read_status(const std::filesystem::path& data_dir) {
  return read_record<Status>(data_dir / "update-status.json");
}

void write_status(const std::filesystem::path& data_dir, std::string_view state, std::optional<std::string_view> error,
                  std::chrono::system_clock::time_point now) {
  // Each call starts a new record, so an earlier error disappears unless it is passed again.
  Status status{std::string(state), std::nullopt, std::nullopt};
  // The time is left out while a check is still running; "waiting", "current", "ready" and "error"
  // all get one.
  if (state != "checking") status.checked_at = api::rfc3339_utc(now);
  if (error) status.error = std::string(*error);
  (void)platform::replace_file(data_dir / "update-status.json", api::json::to_json(status));
}

std::optional<Ready> read_staged_update(const std::filesystem::path& data_dir) {
  return read_record<Ready>(data_dir / "staged" / "ready.json");
}

}  // namespace zizo::workstation::update
