#pragma once
// Making the installed program part of the user's desktop: autostart at
// sign-in, the menu and desktop entries, the uninstall record, trust in the
// clinic authority and the two maintenance scripts. Everything is per user.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::main {

// $XDG_DATA_HOME (else ~/.local/share), $XDG_CONFIG_HOME (else ~/.config), and
// the user's desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop).
std::optional<std::filesystem::path> xdg_data_home();
std::optional<std::filesystem::path> xdg_config_home();
std::optional<std::filesystem::path> desktop_folder();

// One argument of a desktop entry's Exec line, double-quoted by its quoting
// rules, and a text as a desktop entry's string value.
std::string desktop_exec_argument(std::string_view argument);
std::string desktop_string(std::string_view text);

// The file names the registration writes.
inline constexpr std::string_view kAutostartFile = "ostrel-workstation.desktop";
inline constexpr std::string_view kShortcutFile = "Ostrel.desktop";
inline constexpr std::string_view kUninstallMenuFile = "ostrel-uninstall.desktop";
inline constexpr std::string_view kUninstallRecord = "uninstall-entry";

// The autostart entry that starts the supervisor at sign-in; failures are ignored.
void register_autostart(const std::filesystem::path& program);

// The uninstall record in the install folder and its menu entry.
std::expected<void, std::string> register_uninstall_entry(const std::filesystem::path& install_dir);

// The record's nine `Name=value` lines.
std::string uninstall_record(const std::filesystem::path& install_dir, std::uint64_t program_bytes);

// Ostrel.desktop in the applications menu and on the desktop, opening the window.
std::expected<void, std::string> make_shortcuts(const std::filesystem::path& program);

// Puts tls/ca.crt of the data folder into the user's NSS database in place of
// any earlier clinic authority, once per certificate, remembered in
// tls/ca.trusted; failures are ignored.
void trust_clinic_ca(const std::filesystem::path& data_dir);

// Writes a maintenance script whole (LF line ends, 0755).
std::expected<void, std::string> write_script(const std::filesystem::path& path, std::string_view text);

// The texts of rollback.sh and uninstall.sh.
std::string_view rollback_script();
std::string_view uninstall_script();

}  // namespace zizo::workstation::main
