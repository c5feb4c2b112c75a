#pragma once
// The programs a test started, seen from outside: what a setup or an opener
// left running, detached and nobody's child here.

#include "zizo/platform/files.hpp"

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace zizo::testing {

// The processes whose program lies under `folder`, or that name a path under it
// among their arguments (as a script run by its shell names itself). A process
// that ended but is not yet reaped names nothing.
inline int programs_running_from(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const auto prefix = folder.string() + "/";
  int count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    std::error_code unreadable;
    auto program = fs::read_symlink(it->path() / "exe", unreadable).string();
    bool named = !unreadable && program.starts_with(prefix);
    if (!named) named = platform::read_file(it->path() / "cmdline").value_or("").find(prefix) != std::string::npos;
    if (named) ++count;
  }
  return count;
}

}  // namespace zizo::testing
