#include "zizo/workstation/db/start.hpp"
#include "zizo/platform/environment.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/workstation/startup.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zizo::workstation::local_db {
namespace {

namespace fs = std::filesystem;

// The folder nearest the root, on the way to `data`, that `account` may not enter.
std::optional<fs::path> closed_to(const platform::Account& account, const fs::path& data) {
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) count = 0;
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  groups.push_back(account.gid);
  std::error_code ec;
  auto folder = fs::absolute(data, ec).lexically_normal();
  std::optional<fs::path> closed;
  for (;; folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
      mode_t may = info.st_uid == account.uid                               ? S_IXUSR
                   : std::ranges::find(groups, info.st_gid) != groups.end() ? S_IXGRP
                                                                            : S_IXOTH;
      if (!(info.st_mode & may)) closed = folder;
    }
    if (folder == folder.parent_path()) return closed;
  }
}

// Run as root, the database runs as the postgres account, which must reach
// the data folder: root's own home, where the installed program keeps it, is
// closed to that account, so such a start stops here with a sentence instead
// of a database error. (A data folder set elsewhere is the caller's choice.)
std::expected<void, std::string> reachable_by_the_database(const fs::path& data) {
  auto account = platform::database_account();
  if (!account || !*account) return {};
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  std::error_code ec;
  auto home_folder = fs::absolute(home, ec).lexically_normal();
  auto relative = fs::absolute(data, ec).lexically_normal().lexically_relative(home_folder);
  if (relative.empty() || *relative.begin() == "..") return {};
  auto closed = closed_to(**account, home_folder);
  if (!closed) return {};
  return std::unexpected("Ostrel cannot run as root with its data in " + data.string() +
                         ": its database runs as the postgres account, which cannot enter " + closed->string() +
                         ". Run Ostrel as the clinic's user, not as root.");
}

}  // namespace

std::uint16_t database_port() { return platform::port_setting("OSTREL_DB_PORT", kDefaultPort); }

std::expected<cluster::pg_manager::Settings, std::string> database_settings(
    std::string_view password, const std::optional<cluster::pg_manager::ReleaseArchive>& release) {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  return cluster::database_settings(*data, database_port(), password, release);
}

std::expected<Database, std::string> start_database(std::string_view db_key,
                                                    const std::optional<cluster::pg_manager::ReleaseArchive>& release) {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  if (auto reachable = reachable_by_the_database(*data); !reachable) return std::unexpected(reachable.error());
  auto scripts = server::db::embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  return cluster::start_database(cluster::ClusterOptions{
      .folder = *data,
      .port = database_port(),
      .db_key = std::string(db_key),
      .scripts = std::move(*scripts),
      .release = release,
      .reset_request = *data / "reset.request",
  });
}

}  // namespace zizo::workstation::local_db
