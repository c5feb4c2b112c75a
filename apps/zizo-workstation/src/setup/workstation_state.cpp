// What the status, app and backups routes answer, read from memory and the
// data folder alone.

#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/api/updates/version.hpp"
#include "zizo/workstation/setup.hpp"
#include "zizo/workstation/update.hpp"

#include <algorithm>

namespace zizo::workstation::setup {
namespace {

namespace fs = std::filesystem;

struct BackupItem {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // milliseconds since 1970
};
BOOST_DESCRIBE_STRUCT(BackupItem, (), (name, size, modified))

struct BackupsList {
  std::string folder;
  std::uint32_t keep = 0;
  std::vector<BackupItem> items;
};
BOOST_DESCRIBE_STRUCT(BackupsList, (), (folder, keep, items))

std::optional<BackupItem> item(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) {
    // A directory has no file size, so a backup kept as one is listed with size 0. A path that is
    // neither measurable nor a directory is left out.
    if (!fs::is_directory(path, ec) || ec) return std::nullopt;
    size = 0;
  }
  auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto at = std::chrono::file_clock::to_sys(written);
  // Rounds down, not towards zero: half a millisecond before 1970 becomes -1 and is turned down
  // below, where truncation would give 0.
  auto millis = std::chrono::floor<std::chrono::milliseconds>(at).time_since_epoch().count();
  std::string name = path.filename().string();
  // File names are raw bytes on Linux, but the JSON answer must be UTF-8, so one badly named
  // backup is dropped alone.
  if (millis < 0 || !api::unicode::valid_utf8(name)) return std::nullopt;
  return BackupItem{std::move(name), size, millis};
}

}  // namespace

std::string status_json(const serve::SyncSnapshot& sync) { return api::json::to_json(sync); }

AppUpdateState app_state(const fs::path& data_dir, std::string_view running) {
  AppUpdateState answer{.version = std::string(running)};
  if (auto status = update::read_status(data_dir)) {
    answer.state = std::move(status->state);
    answer.error = std::move(status->error);
  }
  // Comes after the recorded status because a staged newer version overrides its state. With 1.4.0
  // running, a staged 1.4.0 leaves the recorded state as it is.
  if (auto staged = update::read_staged_update(data_dir);
      staged && api::updates::version_is_newer(staged->version, running)) {
    answer.ready = std::move(staged->version);
    answer.state = "ready";
  }
  return answer;
}

std::expected<std::string, std::string> backups_json() {
  auto folder = backup::backups_dir();
  if (!folder) return std::unexpected(folder.error());
  BackupsList list{.folder = folder->string(), .keep = backup::kBackupsKept};
  std::error_code ec;
  // A folder that does not exist yet answers with an empty list, not an error.
  if (fs::exists(*folder, ec) && !ec) {
    auto paths = backup::list_backups(*folder);
    if (!paths) return std::unexpected(paths.error());
    // Reverses the order list_backups gives; entries that item() turns down are skipped.
    for (auto it = paths->rbegin(); it != paths->rend(); ++it)
      if (auto one = item(*it)) list.items.push_back(std::move(*one));
  }
  return api::json::to_json(list);
}

}  // namespace zizo::workstation::setup
