#include "zizo/cluster/lock_files.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"

#include <charconv>
#include <string_view>
#include <vector>

namespace zizo::cluster {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "zizo_cluster";

// The data folder's lock files: postmaster.pid, and the socket's of every port.
std::vector<fs::path> lock_files(const fs::path& data_dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (fs::exists(data_dir / "postmaster.pid", ec)) found.push_back(data_dir / "postmaster.pid");
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.starts_with(".s.PGSQL.") && name.ends_with(".lock")) found.push_back(it->path());
  }
  return found;
}

std::string process_text(const std::optional<pid_t>& pid) {
  return pid ? "process " + std::to_string(*pid) : std::string("no process it names");
}

}  // namespace

std::optional<pid_t> lock_file_pid(const fs::path& lock_file) {
  auto text = platform::read_file(lock_file);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  if (ec != std::errc{} || end != line.data() + line.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool serves_folder(pid_t pid, const fs::path& data_dir) {
  std::error_code ec;
  auto folder = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", ec);
  if (ec) return false;
  return fs::equivalent(folder, data_dir, ec) && !ec;
}

std::expected<void, std::string> clear_stale_lock_files(const fs::path& data_dir) {
  for (const auto& file : lock_files(data_dir)) {
    auto pid = lock_file_pid(file);
    if (pid && serves_folder(*pid, data_dir)) continue;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec)
      return std::unexpected(fmt::format("{} names {}, which is not this database's server, and cannot be removed: {}",
                                         file.string(), process_text(pid), ec.message()));
    log::info(kLog, "start: removed {}, left by a server that no longer runs here ({})", file.filename().string(),
              process_text(pid));
  }
  return {};
}

}  // namespace zizo::cluster
