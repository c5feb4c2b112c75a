/*
 * Runs one mode of the program, chosen by the first argument, and turns its outcome into an exit
 * status. main builds the shared runtime and calls run, which sets up logging, may divert to
 * self-installation, and otherwise passes the mode to dispatch. A mode's failure travels back as
 * text to report_failure, which sends it to stderr and, depending on the mode, to the log, the
 * start status, a notice or a message box. The modes reach the runtime and the window opener
 * through two globals that must be set before run starts.
 */
#include "zizo/workstation/main.hpp"

#include "zizo/platform/ascii.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/platform/memory.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/serve/serve.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/supervise.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/window/message_box.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace zizo::workstation::main {
namespace {

// A row matches when any one of its key-word sets is complete. The words must be in lower case,
// because user_text lowers the failure before searching.
struct UserText {
  // Each entry is a set of key words that must all appear.
  std::vector<std::vector<std::string_view>> key_words;
  std::string_view text;
};

// Shared by the table and report_failure, which picks it for a full disk whatever the failure
// said.
constexpr std::string_view kDiskFullText =
    "This PC's disk is full, so Ostrel's database cannot write. Free space on the disk: Ostrel tries again by itself.";

// Searched in this order; the first entry whose key words all appear picks the text.
const UserText kUserTexts[] = {
    {{{"no space left on device"}}, kDiskFullText},
    {{{"cannot run as root"}},
     "Ostrel cannot run as root: its database cannot reach the data folder in root's home. Run Ostrel as the clinic's "
     "user, not as root."},
    {{{"postgresql setup"}, {"could not download"}},
     "The database program could not be prepared. Check that PostgreSQL 15 is installed, or the internet connection "
     "if it is downloaded, and that this computer's disk has free space, then try again."},
    {{{"postgresql did not start", "address already in use"}},
     "The database did not start: another program is using its network port. Close it or restart this PC, then try "
     "again."},
    // The database watch's word for a server lost while serving.
    {{{"database:", "has stopped"}, {"database:", "would stop itself"}},
     "The database stopped while Ostrel was running. Restart this PC if Ostrel does not start again by itself. If it "
     "happens again, call Ostrel support."},
    {{{"postgresql did not start"}, {"database:"}},
     "The database did not start. Restart this PC. If it happens again, call Ostrel support."},
    {{{"is taken"}, {"address already in use"}},
     "Another program is using Ostrel's network port. Close it or restart this PC, then try again."},
    {{{"keychain"}, {"credential"}, {"secret"}},
     "This computer's keychain would not give Ostrel its saved keys, so it stopped rather than open a different "
     "database. Call Ostrel support."},
    {{{"certificate"}},
     "Ostrel could not prepare the clinic's network certificate. Restart this PC. If it happens again, call Ostrel "
     "support."},
};
constexpr std::string_view kCouldNotStart =
    "Ostrel could not start. Restart this PC. If it happens again, call Ostrel support.";

// Modes whose code is not part of this build fail plainly rather than pretend.
std::expected<void, std::string> not_built(std::string_view what) {
  return std::unexpected("this build of Ostrel cannot " + std::string(what) + " yet");
}

// The process's runtime, built by main() before any mode runs.
server::Runtime* process_runtime = nullptr;
// While this is null, open mode fails with the not_built text.
OpenWindow open_window = nullptr;

std::expected<void, std::string> open_mode() {
  if (!open_window) return not_built("open the window");
  std::optional<server::Runtime> own;
  // emplace runs only when main has set no runtime; own then keeps the new one alive until
  // open_window returns.
  return open_window(process_runtime ? *process_runtime : own.emplace());
}

std::expected<void, std::string> serve_mode() {
  std::optional<server::Runtime> own;
  server::Runtime& runtime = process_runtime ? *process_runtime : own.emplace();
  return server::block_on(runtime, serve::serve(runtime));
}

// OSTREL_TIME_SCALE: the supervisor's waits run this many times faster, so
// tests of the real program need not sit through its back-offs.
unsigned time_scale() {
  const char* text = std::getenv("OSTREL_TIME_SCALE");
  if (!text) return 1;
  const char* end = text + std::strlen(text);
  unsigned scale = 0;
  auto [stop, error] = std::from_chars(text, end, scale);
  // The whole text must be a number above zero: 20 gives 20, while 20x, 0 and -3 fall back to 1.
  return error == std::errc() && stop == end && scale > 0 ? scale : 1;
}

std::expected<void, std::string> supervisor_mode() {
  std::optional<server::Runtime> own;
  server::Runtime& runtime = process_runtime ? *process_runtime : own.emplace();
  supervise::Options options{.steps = update::supervisor_steps(runtime), .sleep = supervise::timer_sleep(time_scale())};
  return server::block_on(runtime, supervise::supervise(runtime, std::move(options)));
}

// An empty mode, as when no argument is given, runs the supervisor. An unknown mode is an ordinary
// failure, so run reports it and returns 1.
std::expected<void, std::string> dispatch(const std::string& mode, std::span<const std::string> args) {
  if (mode.empty()) return supervisor_mode();
  if (mode == "serve") return serve_mode();
  if (mode == "open") return open_mode();
  if (mode == "rollback") return update::rollback();
  if (mode == "open-backup") return open_backup(args);
  return std::unexpected("usage: zizo-workstation [serve|open] (got " + mode + ")");
}

// Makes the data folder the working folder. This is best effort: when the folder is unknown or
// cannot be made, the process stays where it is and the mode goes on.
void prepare_data_dir() {
  auto dir = data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (!ec) std::filesystem::current_path(*dir, ec);
}

}  // namespace

void set_open_window(OpenWindow open) { open_window = open; }

// Row order decides between overlapping texts. "PostgreSQL did not start: Address already in use"
// completes the row for the database's port before the general database row and the row for
// Ostrel's own port are reached.
std::string_view user_text(std::string_view failure) {
  auto text = ascii::lower(failure);
  auto found = [&](std::string_view word) { return text.find(word) != std::string::npos; };
  for (const auto& row : kUserTexts) {
    for (const auto& words : row.key_words) {
      if (std::ranges::all_of(words, found)) return row.text;
    }
  }
  return kCouldNotStart;
}

// stderr comes first, so the failure is printed even when no data folder is found. Open mode shows
// the failure's own words in a box and leaves no notice; the other modes leave a notice, and serve
// also writes the start status with the friendlier text.
void report_failure(std::string_view mode, std::string_view failure) {
  std::string line = "zizo-workstation: " + std::string(failure) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // The folder belongs to the serve process that runs there.
  if (mode == "serve" && serve::is_already_running(failure)) return;
  if (auto dir = data_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    supervise::supervisor_log(*dir, std::string(mode) + ": " + std::string(failure));
    if (mode == "serve") {
      // Whatever failed, a full disk is what to mend first.
      auto text = startup::disk_full(*dir) ? kDiskFullText : user_text(failure);
      startup::write_start_status(*dir, "starting", text, true, startup::start_elapsed_ms());
    }
    if (mode != "open") {
      update::write_notice(*dir, "Ostrel had a problem and could not finish: " + std::string(failure));
    }
  }
  if (mode == "open") window::message_box("Ostrel", failure);
}

// args holds the program and the mode first, so the paths are args[2] and args[3] and at least
// four entries are needed. The out file is written only after the backup has been read and opened,
// so a failure before that leaves an existing one untouched.
std::expected<void, std::string> open_backup(std::span<const std::string> args) {
  if (args.size() < 4) return std::unexpected("usage: zizo-workstation open-backup <backup file> <out file>");
  const std::string& backup_path = args[2];
  const std::string& out_path = args[3];
  auto file = platform::read_file(backup_path);
  if (!file) return std::unexpected(backup_path + ": " + platform::error_text(file.error()));
  auto key = backup::backup_key();
  if (!key) return std::unexpected(key.error());
  auto plain = backup::open(*file, *key);
  if (!plain) return std::unexpected(plain.error());
  // The dump is the clinic's records: readable by this account alone.
  if (auto written = platform::replace_file(out_path, *plain, 0600); !written)
    return std::unexpected(out_path + ": " + platform::error_text(written.error()));
  return {};
}

int run(std::span<const std::string> args) {
  log::install(log::settings_from_environment());
  pin_data_dir();
  std::string mode = args.size() > 1 ? args[1] : std::string();
  // Self-installation returns its own status and bypasses dispatch and report_failure.
  if (should_self_install(mode)) return self_install();
  // The other modes skip this step, so it does not shift the folder from which relative paths
  // given to open-backup start.
  if (mode.empty() || mode == "serve") prepare_data_dir();
  auto outcome = dispatch(mode, args);
  if (outcome) return 0;
  report_failure(mode, outcome.error());
  return 1;
}

int main(int argc, char** argv) {
  platform::keep_freed_memory();
  // One I/O thread per core and a blocking pool; the mode itself runs on this
  // thread, which the window's event loop needs.
  server::Runtime runtime;
  process_runtime = &runtime;
  std::vector<std::string> args(argv, argv + argc);
  int status = run(args);
  // Cleared before runtime is destroyed at the end of this function, so the global is not left
  // pointing at a dead object.
  process_runtime = nullptr;
  return status;
}

}  // namespace zizo::workstation::main
