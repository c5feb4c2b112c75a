/*
 * Locates the program folder, starts programs detached from this process, and kills this user's
 * running copies of the installed program.
 */
#include "zizo/platform/process.hpp"
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/registration.hpp"
#include "zizo/workstation/startup.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace zizo::workstation::main {
namespace fs = std::filesystem;

std::optional<fs::path> programs_dir() {
  if (const char* own = std::getenv("OSTREL_PROGRAMS_DIR"); own && *own) return fs::path(own);
  if (const char* local = std::getenv("LOCALAPPDATA")) return fs::path(local) / "Programs" / "Ostrel";
  if (auto data = xdg_data_home()) return *data / "Ostrel" / "Programs";
  return std::nullopt;
}

std::expected<void, std::string> spawn_detached(const fs::path& program, std::optional<std::string_view> argument) {
  std::error_code ec;
  fs::path folder;
  // The comma expression tries to create the data folder and then tests ec, so a folder that
  // cannot be made falls back to the temporary one, and to /tmp if that is unknown too.
  if (auto data = data_dir(); data && (fs::create_directories(*data, ec), !ec)) {
    folder = *data;
  } else {
    folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
  }
  std::vector<std::string> argv{program.string()};
  if (argument) argv.emplace_back(*argument);
  return platform::start_detached(argv, folder);
}

void stop_installed_copies(const fs::path& install_dir) {
  std::error_code ec;
  // The exe links in /proc hold resolved paths, so the install folder is resolved as well before
  // comparing.
  auto root = fs::weakly_canonical(install_dir, ec);
  if (ec) return;
  auto prefix = root.string();
  // The closing slash keeps neighbours out: /a/Ostrel/ does not match /a/Ostrel-old/app.
  if (!prefix.ends_with('/')) prefix += '/';
  const pid_t self = ::getpid();
  const uid_t user = ::getuid();
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are a number to the last character are processes; self is skipped, and so is
    // this process.
    if (error != std::errc() || end != name.data() + name.size() || pid == self) continue;
    struct stat owner {};
    if (::stat(it->path().c_str(), &owner) != 0 || owner.st_uid != user) continue;
    std::error_code link_error;
    auto exe = fs::read_symlink(it->path() / "exe", link_error).string();
    if (!link_error && exe.starts_with(prefix)) ::kill(pid, SIGKILL);
  }
}

}  // namespace zizo::workstation::main
