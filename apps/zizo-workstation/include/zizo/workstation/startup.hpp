#pragma once
// The data folder and the start status that the window's splash reads.

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::main {

// OSTREL_WORKSTATION_DATA, else Ostrel/Workstation under LOCALAPPDATA or HOME.
// Never creates the folder.
std::expected<std::filesystem::path, std::string> data_dir();

// Makes a relative data folder (a relative OSTREL_WORKSTATION_DATA, an empty
// HOME) absolute, once, before the process changes its working folder into
// it: it is written back to OSTREL_WORKSTATION_DATA, so every later call and
// every child program names the same folder.
void pin_data_dir();

// The trimmed text of clinic.txt, or nothing when it is missing, empty or not UTF-8.
std::optional<std::string> read_clinic_file(const std::filesystem::path& data_dir);

}  // namespace zizo::workstation::main

namespace zizo::workstation::startup {

// The record of start-status.json.
struct Progress {
  std::string stage;
  std::string detail;
  bool failed = false;
  std::string at;
  std::uint64_t ms = 0;
  friend bool operator==(const Progress&, const Progress&) = default;

  static constexpr std::string_view json_name = "Progress";
  static constexpr std::array<std::string_view, 3> json_defaulted{"detail", "failed", "ms"};
};
BOOST_DESCRIBE_STRUCT(Progress, (), (stage, detail, failed, at, ms))

// Milliseconds since OSTREL_START_MS (or since this process first asked), never negative.
std::uint64_t start_elapsed_ms();

// Replaces start-status.json through start-status.tmp; failures are ignored.
void write_start_status(const std::filesystem::path& data_dir, std::string_view stage, std::string_view detail,
                        bool failed, std::uint64_t ms);

// Removes start-status.json, so that a start whose failure cannot be written
// (a full disk) never reads as the last run's "ready"; ignores failures.
void clear_start_status(const std::filesystem::path& data_dir);

// Whether the file system of the data folder has less room left than the
// database needs to go on writing (two segments of its journal): the disk to
// name in what the start status says. False where that cannot be read.
bool disk_full(const std::filesystem::path& data_dir);
inline constexpr std::uint64_t kDiskFullBelow = 32ull << 20;

// Logs the stage and writes it as not failed with the measured milliseconds.
void set_start_stage(const std::filesystem::path& data_dir, std::string_view stage, std::string_view detail);

std::optional<Progress> read_start_status(const std::filesystem::path& data_dir);

// The compact JSON of a record, members in their fixed order.
std::string progress_json(const Progress& progress);
std::optional<Progress> parse_progress(std::string_view text);

}  // namespace zizo::workstation::startup
