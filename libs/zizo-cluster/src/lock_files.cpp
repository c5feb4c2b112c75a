#include "zizo/cluster/lock_files.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"

#include <signal.h>

#include <cerrno>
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

// What a process's command line says: not a database server (false), a
// server started on `data_dir` (true), or nothing either way (another folder
// named by a relative path, or by the environment; no command line to read).
std::optional<bool> started_on(pid_t pid, const fs::path& data_dir) {
  auto text = platform::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string_view> args;
  for (std::string_view rest = *text; !rest.empty();) {
    auto end = rest.find('\0');
    args.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  auto program = fs::path(args.front()).filename();
  if (program != "postgres" && program != "postmaster") return false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view folder;
    if (args[i] == "-D" && i + 1 < args.size())
      folder = args[i + 1];
    else if (args[i].starts_with("-D"))
      folder = args[i].substr(2);
    if (folder.empty() || !fs::path(folder).is_absolute()) continue;
    std::error_code ec;
    bool same = fs::equivalent(fs::path(folder), data_dir, ec);
    if (ec) return std::nullopt;
    return same;
  }
  return std::nullopt;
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

std::optional<bool> serves_folder(pid_t pid, const fs::path& data_dir) {
  auto gone = [pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; };
  if (gone()) return false;
  std::error_code ec;
  auto folder = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", ec);
  if (!ec) return fs::equivalent(folder, data_dir, ec) && !ec;
  if (gone()) return false;
  // It lives, but its folder cannot be read: its command line still says
  // whether it is a server, and of which folder it was started.
  return started_on(pid, data_dir);
}

std::expected<void, std::string> clear_stale_lock_files(const fs::path& data_dir) {
  for (const auto& file : lock_files(data_dir)) {
    auto pid = lock_file_pid(file);
    auto serves = pid ? serves_folder(*pid, data_dir) : std::optional<bool>(false);
    if (!serves) {
      // Removed, it would let a second server start over a live one; left,
      // the database's own start tells whether its process still runs.
      log::warn(kLog, "start: kept {}: {} lives, and whether it serves this folder cannot be read",
                file.filename().string(), process_text(pid));
      continue;
    }
    if (*serves) continue;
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
