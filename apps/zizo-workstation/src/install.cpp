/*
 * Installs the running program into the user's programs folder and starts it. should_self_install
 * decides whether this run is a setup at all; self_install then opens an installation that is
 * already current, or has install_files build a new "current" folder and starts the program from
 * there. A pending-update marker in the data folder makes the run quiet: no message boxes, and a
 * window only if one was asked for.
 */
#include "zizo/workstation/install.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/ascii.hpp"
#include "zizo/platform/environment.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/registration.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/window/message_box.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zizo::workstation::main {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSetupTitle = "Ostrel setup";

std::optional<fs::path> running_file() {
  std::error_code ec;
  // The link gives the full path of the program file itself, whatever name or folder it was
  // started from.
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

// Whether something answers on the plain-HTTP port of this PC; the connection
// is closed at once.
bool port_answers() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(platform::port_setting("OSTREL_PORT", 3000));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void say_failure(std::string_view text) {
  std::string line = "zizo-workstation setup: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The clinic database of the data folder, stopped so that its programs can be
// replaced; as root it is stopped by the account it runs as.
void stop_database(const fs::path& data) {
  auto pg_ctl = find_pg_ctl(data / "postgres-bin", 4);
  // Without database programs in the data folder there is nothing to stop.
  if (!pg_ctl) return;
  // The fast mode ends open sessions instead of waiting for them to leave, and -w waits up to 30
  // seconds for the shutdown to finish.
  platform::Command stop{
      .argv = {pg_ctl->string(), "stop", "-m", "fast", "-w", "-t", "30", "-D", (data / "postgres" / "data").string()}};
  if (auto account = platform::database_account(); account && *account) stop.as = **account;
  (void)platform::run(stop);
}

// Steps 6 to 15: everything that makes the installed copy; a failure text ends the setup.
std::expected<void, std::string> install_files(const fs::path& install_dir, const fs::path& running, bool custom,
                                               const std::optional<fs::path>& data) {
  std::error_code ec;
  fs::create_directories(install_dir, ec);
  if (ec) return std::unexpected(copy_error_text("Making the folder " + install_dir.string(), ec));
  // Changes the folder for the whole process. The running path is unaffected, as it is absolute.
  fs::current_path(install_dir, ec);
  if (ec) return std::unexpected(copy_error_text("Opening the folder " + install_dir.string(), ec));

  auto current = install_dir / "current";
  if (fs::exists(current, ec)) {
    // A folder chosen through OSTREL_PROGRAMS_DIR leaves running copies and the database alone.
    if (!custom) {
      stop_installed_copies(install_dir);
      if (data) stop_database(*data);
    }
    auto pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    // The old copy is moved out whole, so none of its files mix with the new ones. If that fails,
    // the setup ends before anything is copied.
    if (auto moved = replace_folder(current, install_dir / "previous", pause); !moved) return moved;
  }
  fs::create_directories(current, ec);
  if (ec) return std::unexpected(copy_error_text("Making the folder " + current.string(), ec));
  auto program = current / kProgramFile;
  fs::copy_file(running, program, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(copy_error_text("Copying Ostrel into place", ec));
  auto ui = running.parent_path() / "ui";
  // The page files are optional: a program without them beside it is installed without them.
  if (fs::is_regular_file(ui / "index.html", ec)) {
    if (auto copied = copy_folder(ui, current / "ui"); !copied) return copied;
  }
  // Written only after the program and its pages are in place. self_install takes a matching
  // version as a finished copy, so writing it earlier would let a broken copy pass for one.
  if (auto written = platform::replace_file(current / "VERSION.txt", std::string(zizo::kVersion) + "\n"); !written)
    return std::unexpected(platform::error_text(written.error()));
  if (auto written = write_script(install_dir / "rollback.sh", rollback_script()); !written) return written;
  if (auto written = write_script(install_dir / "uninstall.sh", uninstall_script()); !written) return written;
  // A custom folder ends here, without shortcuts, uninstall entry, autostart or certificate trust.
  if (custom) return {};
  if (auto made = make_shortcuts(program); !made) return made;
  if (auto registered = register_uninstall_entry(install_dir); !registered) return registered;
  // Unlike the steps above, neither of these two ends the setup.
  register_autostart(program);
  if (data) trust_clinic_ca(*data);
  return {};
}

}  // namespace

// Says no for a rollback, when OSTREL_NO_INSTALL is set to anything, even empty, and when either
// path is unknown.
bool should_self_install(std::string_view mode) {
  if (mode == "rollback") return false;
  if (std::getenv("OSTREL_NO_INSTALL")) return false;
  auto running = running_file();
  auto install_dir = programs_dir();
  if (!running || !install_dir) return false;
  // The running program's path is resolved; the folder may be named through a
  // symlink (in HOME, XDG_DATA_HOME or OSTREL_PROGRAMS_DIR) and is resolved too.
  std::error_code ec;
  auto folder = fs::weakly_canonical(*install_dir, ec);
  if (ec) folder = *install_dir;
  auto path = ascii::lower(running->string());
  // Joining "" adds a closing slash, so a program in "/apps/ostrel2" does not count as inside
  // "/apps/ostrel". Both sides are lower-cased, so case makes no difference.
  if (path.starts_with(ascii::lower((folder / "").string()))) return false;
  // A program under a "target" folder is run where it is and not installed.
  return path.find("/target/") == std::string::npos;
}

// The result is the exit code: 0 when the program was started, 1 otherwise.
int self_install() {
  std::optional<fs::path> data;
  if (auto found = data_dir()) data = *found;
  std::error_code ec;
  bool update_pending = data && fs::exists(*data / "update-pending.json", ec);
  auto running = running_file();
  auto install_dir = programs_dir();
  if (!running || !install_dir) return 1;
  auto program = *install_dir / "current" / kProgramFile;

  // The same version with something answering on the port needs only a window. A pending update
  // skips this and always copies.
  if (!update_pending) {
    auto version_file = platform::read_file(*install_dir / "current" / "VERSION.txt").value_or("");
    // The file ends with a line break, so it is trimmed before the comparison.
    if (api::unicode::trim(version_file) == zizo::kVersion && port_answers())
      return spawn_detached(program, "open") ? 0 : 1;
  }

  const char* own = std::getenv("OSTREL_PROGRAMS_DIR");
  // A variable that is set but empty does not count as custom.
  bool custom = own && *own;
  if (auto installed = install_files(*install_dir, *running, custom, data); !installed) {
    say_failure(installed.error());
    // An update has nobody waiting at the screen, so its failure goes to stderr only.
    if (!update_pending) window::message_box(kSetupTitle, installed.error());
    return 1;
  }

  bool reopen_window = false;
  if (data && fs::exists(*data / "reopen-window", ec)) {
    // Removed before the start, so one request reopens the window once.
    fs::remove(*data / "reopen-window", ec);
    reopen_window = true;
  }
  auto started = spawn_detached(program);
  if (started && update_pending && !reopen_window) return 0;
  // Runs only if the first start worked; otherwise started keeps that first error for the message
  // below.
  if (started) started = spawn_detached(program, "open");
  if (started) return 0;
  say_failure(started.error());
  if (!update_pending) {
    window::message_box(kSetupTitle, "Ostrel is installed but did not start: " + started.error() +
                                         ". Restart this PC, or open Ostrel from the Start menu.");
  }
  return 1;
}

}  // namespace zizo::workstation::main
