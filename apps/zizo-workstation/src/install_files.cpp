/*
 * Moves and copies folders for the setup and words the errors for the person running it.
 * copy_folder and replace_folder both report failure as text ready to show: the first builds it
 * for the failed step through copy_error_text, the second gives one fixed message once its retries
 * run out. A separate search, limited in depth, finds pg_ctl in a folder tree.
 */
#include "zizo/platform/ascii.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/workstation/install.hpp"

#include <cerrno>
#include <vector>

namespace zizo::workstation::main {
namespace fs = std::filesystem;
namespace {

// There is a pause between tries but not after the last, so replace_folder waits 119 times 500 ms,
// 59.5 seconds, before giving up.
constexpr int kReplaceTries = 120;
constexpr std::chrono::milliseconds kReplacePause{500};

// The cases are errno numbers, so they are compared only in these two categories; an equal number
// from another category gets the general advice.
std::string_view advice(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    switch (error.value()) {
      case EACCES:
      case EPERM:
        return "Windows or an antivirus program blocked it. Allow Ostrel in the antivirus, or right-click the setup "
               "and choose Run as administrator.";
      case EBUSY:
      case ETXTBSY:
        return "Another program is using the file. Close Ostrel (and any copy of the setup), then open the setup "
               "again.";
      case ENOSPC:
      case EDQUOT:
        return "The disk is full. Free some space on drive C:, then open the setup again.";
      default:
        break;
    }
  }
  return "Open the setup again. If it happens again, call Ostrel support.";
}

}  // namespace

std::string copy_error_text(std::string_view step, const std::error_code& error) {
  return std::string(step) + " failed. " + std::string(advice(error)) + " (" + platform::error_text(error) + ")";
}

std::expected<void, std::string> replace_folder(const fs::path& source, const fs::path& target, const Pause& pause) {
  for (int attempt = 1; attempt <= kReplaceTries; ++attempt) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link at target is removed too. rename
    // then resets ec and alone decides the attempt.
    if (fs::exists(fs::symlink_status(target, ec))) fs::remove_all(target, ec);
    fs::rename(source, target, ec);
    if (!ec) return {};
    if (attempt < kReplaceTries) pause(kReplacePause);
  }
  return std::unexpected(
      "Ostrel is still open, so it could not be replaced. Close Ostrel (check the taskbar and the icons next to the "
      "clock), then open the setup again.");
}

std::expected<void, std::string> copy_folder(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(copy_error_text("Making the folder " + target.string(), ec));
  fs::directory_iterator entries(source, ec);
  if (ec) return std::unexpected(copy_error_text("Reading " + source.string(), ec));
  // A failed increment sets ec and makes the iterator the end, so only the check after the loop
  // tells a broken read from a finished one.
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const auto& entry = *entries;
    auto into = target / entry.path().filename();
    if (entry.is_directory(ec)) {
      if (auto copied = copy_folder(entry.path(), into); !copied) return copied;
    } else {
      fs::copy_file(entry.path(), into, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(copy_error_text("Copying the screens into place", ec));
    }
  }
  if (ec) return std::unexpected(copy_error_text("Reading " + source.string(), ec));
  return {};
}

// depth counts the levels below folder that may be entered: 0 looks at its own files only, and
// bin/pg_ctl needs at least 1. A subfolder that cannot be read counts as having no match.
std::optional<fs::path> find_pg_ctl(const fs::path& folder, int depth) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::nullopt;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    const auto& entry = *entries;
    if (entry.is_directory(ec)) {
      if (depth == 0) continue;
      if (auto found = find_pg_ctl(entry.path(), depth - 1)) return found;
    } else if (ascii::lower(entry.path().filename().string()) == "pg_ctl") {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace zizo::workstation::main
