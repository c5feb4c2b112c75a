/*
 * Ties the installed program into the user's Linux desktop: autostart, menu and desktop launchers,
 * the uninstall record, and trust in the clinic's certificate authority. The desktop files and the
 * certificate database are found through HOME or the XDG variables, so they belong to one user.
 * Files are replaced on each call, so setup can be run again. Shortcut and uninstall registration
 * return a text on failure, while register_autostart and trust_clinic_ca give up without a word.
 */
#include "zizo/workstation/registration.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/install.hpp"

#include <cstdlib>
#include <sstream>

namespace zizo::workstation::main {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPublisher = "Ostrel";
constexpr std::string_view kCaNickname = "Ostrel clinic authority";
// Bounds the delete loop in trust_clinic_ca, should certutil go on reporting success.
constexpr int kMaxOldAuthorities = 8;
constexpr std::string_view kShortcutsFailed =
    "The desktop and Start menu shortcuts could not be made. Ostrel is installed: open the setup again to finish, or "
    "call Ostrel support.";

// An empty HOME counts as unset; otherwise the paths built on it would be relative to the working
// directory.
std::optional<fs::path> home() {
  const char* text = std::getenv("HOME");
  if (!text || !*text) return std::nullopt;
  return fs::path(text);
}

// A relative path in the variable is ignored, as the XDG rules ask: XDG_DATA_HOME=data still gives
// .local/share under HOME.
std::optional<fs::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* text = std::getenv(variable); text && *text && fs::path(text).is_absolute()) return fs::path(text);
  if (auto base = home()) return *base / fallback;
  return std::nullopt;
}

// A desktop entry file: written whole, executable so that desktops that ask
// for it (a launcher on the desktop) run it without a question.
std::expected<void, std::error_code> write_entry(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  return platform::replace_file(path, text, 0755);
}

// Inserts its arguments as they are: name and exec must already be escaped, and extra must consist
// of whole lines, each ending in a newline.
std::string entry(std::string_view name, std::string_view exec, std::string_view extra = {}) {
  std::string text = "[Desktop Entry]\nType=Application\nName=";
  text += name;
  text += "\nExec=";
  text += exec;
  text += "\nTerminal=false\n";
  text += extra;
  return text;
}

}  // namespace

std::optional<fs::path> xdg_data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> xdg_config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

// The folder's name depends on the user's language, so it is looked up in user-dirs.dirs. With
// HOME=/home/user, the line XDG_DESKTOP_DIR="$HOME/Bureau" gives /home/user/Bureau. A missing
// file, or a value that starts with neither $HOME/ nor a slash, leads to Desktop under HOME.
std::optional<fs::path> desktop_folder() {
  auto base = home();
  if (!base) return std::nullopt;
  if (auto config = xdg_config_home()) {
    std::istringstream lines(platform::read_file(*config / "user-dirs.dirs").value_or(""));
    for (std::string line; std::getline(lines, line);) {
      std::string_view rest = line;
      if (!rest.starts_with("XDG_DESKTOP_DIR=")) continue;
      rest.remove_prefix(std::string_view("XDG_DESKTOP_DIR=").size());
      if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
      if (rest.starts_with("$HOME/")) return *base / rest.substr(6);
      if (rest.starts_with("/")) return fs::path(rest);
    }
  }
  return *base / "Desktop";
}

// First of two layers for an Exec line: quotes one argument so that spaces and shell characters
// stay part of it. /opt/a$b 5% becomes "/opt/a\$b 5%%", quotes included.
std::string desktop_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // a lone % would start a field code
    out += c;
  }
  out += '"';
  return out;
}

// Second layer, the escaping of any string value in a desktop file. Readers undo it first, so it
// must be applied last: the \$ from desktop_exec_argument becomes \\$.
std::string desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Autostart is a convenience, so a missing folder or failed write is not reported. NoDisplay keeps
// this entry out of the menus, where the shortcut already stands.
void register_autostart(const fs::path& program) {
  auto config = xdg_config_home();
  if (!config) return;
  auto text = entry("Ostrel", desktop_string(desktop_exec_argument(program.string())), "NoDisplay=true\n");
  (void)write_entry(*config / "autostart" / kAutostartFile, text);
}

std::string uninstall_record(const fs::path& install_dir, std::uint64_t program_bytes) {
  auto program = install_dir / "current" / kProgramFile;
  std::string text;
  auto line = [&](std::string_view name, std::string_view value) {
    text += name;
    text += '=';
    text += value;
    text += '\n';
  };
  line("DisplayName", "Ostrel");
  line("DisplayVersion", zizo::kVersion);
  line("Publisher", kPublisher);
  line("InstallLocation", install_dir.string());
  line("DisplayIcon", program.string());
  line("UninstallString", desktop_exec_argument((install_dir / "uninstall.sh").string()));
  // Rounds up to whole KiB: 1025 bytes give 2, and 0 stays 0.
  line("EstimatedSize", std::to_string((program_bytes + 1023) / 1024));
  line("NoModify", "1");
  line("NoRepair", "1");
  return text;
}

std::expected<void, std::string> register_uninstall_entry(const fs::path& install_dir) {
  auto failed = [](std::string_view what) {
    return std::unexpected("Ostrel could not add itself to Settings > Apps (" + std::string(what) +
                           "). Ostrel is installed: open the setup again to finish, or call Ostrel support.");
  };
  std::error_code ec;
  auto size = fs::file_size(install_dir / "current" / kProgramFile, ec);
  // On failure file_size returns the largest possible number, which would wrap in the rounding, so
  // an unknown size is recorded as 0.
  if (ec) size = 0;
  if (!platform::replace_file(install_dir / kUninstallRecord, uninstall_record(install_dir, size)))
    return failed(kUninstallRecord);
  // The record is already written by now, so a failure from here on leaves it in place; running
  // setup again replaces it.
  auto data = xdg_data_home();
  if (!data) return failed(kUninstallMenuFile);
  auto exec = desktop_string(desktop_exec_argument((install_dir / "uninstall.sh").string()));
  if (!write_entry(*data / "applications" / kUninstallMenuFile, entry("Remove Ostrel", exec)))
    return failed(kUninstallMenuFile);
  return {};
}

std::expected<void, std::string> make_shortcuts(const fs::path& program) {
  auto data = xdg_data_home();
  if (!data) return std::unexpected(std::string(kShortcutsFailed));
  // open is added after the quoting so that it is an argument of its own; inside the quotes it
  // would become part of the program's path.
  auto exec = desktop_string(desktop_exec_argument(program.string()) + " open");
  // Path sets the working directory. It is a plain string value, so it gets the string escaping
  // but no Exec quoting.
  auto text = entry("Ostrel", exec, "Path=" + desktop_string(program.parent_path().string()) + "\n");
  if (!write_entry(*data / "applications" / kShortcutFile, text)) return std::unexpected(std::string(kShortcutsFailed));
  // A desktop without its folder (a server, a fresh account) gets no launcher.
  std::error_code ec;
  // The error code overload keeps an unreadable folder from throwing; it then counts as no
  // desktop.
  if (auto desktop = desktop_folder(); desktop && fs::is_directory(*desktop, ec)) {
    if (!write_entry(*desktop / kShortcutFile, text)) return std::unexpected(std::string(kShortcutsFailed));
  }
  return {};
}

// Adds the clinic's authority to the user's NSS database, which Chromium-based browsers on Linux
// read. ca.trusted holds the digest of the certificate last added, so certutil runs only when
// ca.crt has changed.
void trust_clinic_ca(const fs::path& data_dir) {
  auto tls = data_dir / "tls";
  auto certificate = platform::read_file(tls / "ca.crt");
  if (!certificate) return;
  auto digest = server::tokens::sha256_hex(*certificate);
  if (auto marker = platform::read_file(tls / "ca.trusted"); marker && api::unicode::trim(*marker) == digest) return;
  auto base = home();
  if (!base) return;
  auto database = *base / ".pki" / "nssdb";
  std::error_code ec;
  fs::create_directories(database, ec);
  if (ec) return;
  // Leaves the database folder open to its owner alone.
  fs::permissions(database, fs::perms::owner_all, ec);
  // True only when certutil could be run and reported success. On a PC without it, the delete loop
  // ends at once and the add fails, so no marker is written.
  auto certutil = [&](std::vector<std::string> arguments) {
    platform::Command command{.argv = {"certutil", "-d", "sql:" + database.string(), "-n", std::string(kCaNickname)}};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    auto outcome = platform::run(command);
    return outcome && outcome->ok();
  };
  // The user trusts one clinic authority: the earlier one goes first, be it
  // another clinic's or this PC's own before it took the clinic's shared key.
  // The database keeps every certificate added under the nickname when their
  // serials differ, and refuses a second one when issuer and serial match.
  for (int i = 0; i < kMaxOldAuthorities && certutil({"-D"}); ++i) {
  }
  // C in the first field trusts the authority for TLS server certificates; the empty fields give
  // it no trust for mail or code signing. The marker is written only after success, so a failed
  // attempt is repeated on the next call.
  if (certutil({"-A", "-t", "C,,", "-i", (tls / "ca.crt").string()}))
    (void)platform::replace_file(tls / "ca.trusted", digest);
}

// Mode 0755 makes the script executable. The path goes into the error text because the system's
// message does not name the file.
std::expected<void, std::string> write_script(const fs::path& path, std::string_view text) {
  if (auto written = platform::replace_file(path, text, 0755); !written)
    return std::unexpected(path.string() + ": " + platform::error_text(written.error()));
  return {};
}

}  // namespace zizo::workstation::main
