/*
 * Returns the PC to the earlier program version in two stages. prepare_rollback runs in the
 * current program: it records the refusal and the notice, then starts a private copy of itself
 * with the argument "rollback". rollback_in swaps the folders current, previous and rolled-back
 * and starts the program that is then current. System actions come in through RollbackStart and
 * RollbackSteps, and the real_ functions supply the working ones.
 */
#include "zizo/platform/files.hpp"
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace zizo::workstation::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoPrograms = "Windows did not say where this user's programs go";
constexpr std::string_view kNoEarlier = "There is no earlier version to return to.";

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Copies the program into a folder of its own that only this user may enter,
// made fresh, so nobody can put another program in its place before it starts.
std::expected<fs::path, std::error_code> private_copy(const fs::path& program) {
  std::error_code ec;
  auto temporary = fs::temp_directory_path(ec);
  if (ec) temporary = "/tmp";
  std::string pattern = (temporary / "ostrel-rollback-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkdtemp writes the chosen name over the X characters in place, so it needs a writable buffer
  // that ends in NUL. It makes the folder with mode 0700.
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return std::unexpected(last_error());
  fs::path copy = fs::path(name.data()) / "ostrel-rollback";

  int from = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return std::unexpected(last_error());
  // O_EXCL insists on making the file itself, so an existing one is never written over. Mode 0700
  // lets this user run it.
  int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (to < 0) {
    // Saved before the close below, which could change errno.
    auto error = last_error();
    ::close(from);
    return std::unexpected(error);
  }
  std::vector<char> buffer(1 << 16);
  std::error_code failure;
  while (true) {
    auto got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = last_error();
      break;
    }
    if (got == 0) break;
    // write may take only part of the buffer, so this goes on from done until all the bytes read
    // are out. The break on failure leaves just this inner loop, which is why failure is tested
    // again after it.
    for (ssize_t done = 0; done < got;) {
      auto put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        failure = last_error();
        break;
      }
      done += put;
    }
    if (failure) break;
  }
  ::close(from);
  // Closing can report a write error that came late. It counts only when nothing failed earlier,
  // so the first cause is the one returned.
  if (::close(to) != 0 && !failure) failure = last_error();
  if (failure) return std::unexpected(failure);
  return copy;
}

}  // namespace

RollbackStart real_rollback_start() {
  return RollbackStart{
      .running_program = []() -> std::expected<fs::path, std::string> {
        std::error_code ec;
        // On Linux this link leads to the program file of the running process, however it was
        // started.
        auto path = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(platform::error_text(ec));
        return path;
      },
      .spawn = [](const fs::path& program,
                  std::optional<std::string_view> argument) { return main::spawn_detached(program, argument); },
  };
}

// The version goes into rejected.txt, where check_for_update looks before it stages a release.
// Trouble with these records doesn't stop the rollback; only finding, copying or starting the
// program gives an error.
std::expected<void, std::string> prepare_rollback(const fs::path& data_dir, std::string_view version,
                                                  std::string_view notice, const RollbackStart& start) {
  std::error_code ignored;
  fs::create_directories(data_dir / "staged", ignored);
  (void)platform::replace_file(data_dir / "staged" / "rejected.txt", version);
  fs::remove(data_dir / "update-pending.json", ignored);
  write_notice(data_dir, notice);
  auto program = start.running_program();
  if (!program) return std::unexpected(program.error());
  auto copy = private_copy(*program);
  if (!copy) return std::unexpected(main::copy_error_text("Preparing the rollback", copy.error()));
  // The copy lies outside the program folder, so the process that renames the folders doesn't run
  // from one of them.
  return start.spawn(*copy, "rollback");
}

RollbackSteps real_rollback_steps() {
  return RollbackSteps{
      .stop_copies = main::stop_installed_copies,
      .rename =
          [](const fs::path& from, const fs::path& to) {
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
          },
      .pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
      .spawn = [](const fs::path& program,
                  std::optional<std::string_view> argument) { return main::spawn_detached(program, argument); },
  };
}

// With 2.0 in current and 1.9 in previous, the end is 1.9 in current and 2.0 in rolled-back.
// previous is then gone, so a second run gives kNoEarlier until something fills it again.
std::expected<void, std::string> rollback_in(const fs::path& install_dir, const RollbackSteps& steps) {
  auto current = install_dir / "current";
  auto previous = install_dir / "previous";
  auto rolled_back = install_dir / "rolled-back";
  std::error_code ec;
  auto found = fs::status(previous, ec);
  // Tested before any copy is stopped or folder moved, so a PC without an earlier version is left
  // as it was.
  if (ec || !fs::exists(found)) return std::unexpected(std::string(kNoEarlier));
  // The copies of the version being taken back hold its folder.
  steps.stop_copies(install_dir);
  // Moves this process to the parent folder, so it doesn't stand inside a folder that is about to
  // be renamed.
  fs::current_path(install_dir, ec);
  if (ec) return std::unexpected(main::copy_error_text("Opening the program folder", ec));
  // current must be out of the way first, because previous takes over its name in the next step.
  if (auto moved = main::replace_folder(current, rolled_back, steps.pause); !moved) return moved;
  if (auto failed = steps.rename(previous, current)) {
    // Never leave the PC without a program to start.
    (void)steps.rename(rolled_back, current);
    // Reports why the earlier version could not be moved, whether or not the rename that puts the
    // old folder back worked.
    return std::unexpected(main::copy_error_text("Putting the earlier version back", failed));
  }
  return steps.spawn(current / main::kProgramFile, std::nullopt);
}

std::expected<void, std::string> rollback() {
  auto install_dir = main::programs_dir();
  if (!install_dir) return std::unexpected(std::string(kNoPrograms));
  return rollback_in(*install_dir, real_rollback_steps());
}

}  // namespace zizo::workstation::update
