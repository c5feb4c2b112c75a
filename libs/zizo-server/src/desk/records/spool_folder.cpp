#include "spool_folder.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/desk/export_spool.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void remove_left_export_spools() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return;
  std::filesystem::directory_iterator it(base, error);
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (!path.filename().string().starts_with(kSpoolPrefix) || !own_folder(path)) continue;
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
  std::string name = (base / (std::string(kSpoolPrefix) + "XXXXXX")).string();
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
