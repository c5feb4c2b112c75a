#include "spool_folder.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/desk/export_spool.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace zizo::server::desk {
namespace {

constexpr std::string_view kSpoolPrefix = "zizo-export-";
constexpr std::string_view kLog = "zizo_server::desk::records::data";

// A folder (not a link to one) that this user owns.
bool own_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// A spool is named after the process that made it ("zizo-export-<pid>-XXXXXX"):
// another server of this user on the machine, a test beside it or the cloud's
// next copy may be streaming from its own spool at this very moment.
bool maker_gone(std::string_view name) {
  name.remove_prefix(kSpoolPrefix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void remove_left_export_spools() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::filesystem::directory_iterator it(base, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    const auto name = path.filename().string();
    if (!name.starts_with(kSpoolPrefix) || !maker_gone(name) || !own_folder(path)) continue;
    std::error_code removed;
    std::filesystem::remove_all(path, removed);
    if (removed) log::warn(kLog, "records: could not remove {}: {}", path.string(), removed.message());
  }
}

}  // namespace zizo::server::desk

namespace zizo::server::desk::records {

std::expected<std::shared_ptr<const SpoolFolder>, std::string> SpoolFolder::create() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected("no temporary folder: " + error.message());
  // mkdtemp makes the folder 0700.
  std::string name = (base / fmt::format("{}{}-XXXXXX", kSpoolPrefix, ::getpid())).string();
  if (!::mkdtemp(name.data()))
    return std::unexpected(std::string("cannot make a spool folder: ") + std::strerror(errno));
  return std::shared_ptr<const SpoolFolder>(new SpoolFolder(name));
}

SpoolFolder::~SpoolFolder() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) log::warn(kLog, "records: could not remove {}: {}", path_.string(), error.message());
}

}  // namespace zizo::server::desk::records
