#pragma once
// The setup: a downloaded program installs itself for this user, keeps the
// version before it, registers itself and starts the installed copy.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zizo::workstation::main {

// The program file's name in `current`, and the image name of running copies.
inline constexpr std::string_view kProgramFile = "zizo-workstation";

// OSTREL_PROGRAMS_DIR when set and not empty; else Programs/Ostrel under
// LOCALAPPDATA; else Ostrel/Programs under XDG_DATA_HOME (~/.local/share).
std::optional<std::filesystem::path> programs_dir();

// Whether the running file is a setup that installs instead of running `mode`.
bool should_self_install(std::string_view mode);

// Runs the whole setup and returns the process's exit status (0 or 1).
int self_install();

// Starts the program with at most one argument in the background, in the data
// folder (else the temporary folder); the system's error text when it cannot.
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                std::optional<std::string_view> argument = std::nullopt);

using Pause = std::function<void(std::chrono::milliseconds)>;

// Renames `source` onto `target`, deleting what is there first; 120 tries,
// 0.5 s apart, while a running copy holds the folder.
std::expected<void, std::string> replace_folder(const std::filesystem::path& source,
                                                const std::filesystem::path& target, const Pause& pause);

// Copies a folder tree; the first failure ends it and what was copied stays.
std::expected<void, std::string> copy_folder(const std::filesystem::path& source, const std::filesystem::path& target);

// "{step} failed. {advice} ({system's text})", the advice chosen from the error.
std::string copy_error_text(std::string_view step, const std::error_code& error);

// The first pg_ctl in the folder tree, depth first, at most `depth` folders down.
std::optional<std::filesystem::path> find_pg_ctl(const std::filesystem::path& folder, int depth);

// Kills this user's processes (other than this one) whose program lies in the
// install folder, so a copy run from anywhere else is never touched.
void stop_installed_copies(const std::filesystem::path& install_dir);

}  // namespace zizo::workstation::main
