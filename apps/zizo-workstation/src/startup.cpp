/*
 * Settles where the workstation's data lives and keeps the progress of a start in
 * start-status.json there, so that another process can follow it. The environment carries what
 * processes share: the data folder, and the start time the supervisor hands to the serve process.
 * set_start_stage measures the elapsed time, logs it and writes the status; read_start_status
 * turns the file back into a Progress.
 */
#include "zizo/workstation/startup.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"

#include <sys/statvfs.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

namespace zizo::workstation::main {

std::expected<std::filesystem::path, std::string> data_dir() {
  // An override that is set but empty counts as not set.
  if (const char* own = std::getenv("OSTREL_WORKSTATION_DATA"); own && *own) return std::filesystem::path(own);
  const char* base = std::getenv("LOCALAPPDATA");
  if (!base) base = std::getenv("HOME");
  if (!base) return std::unexpected("Ostrel cannot tell where this user's data goes: HOME is not set");
  return std::filesystem::path(base) / "Ostrel" / "Workstation";
}

// Makes a relative data folder absolute in the environment, so later calls of data_dir() and child
// processes keep the same folder after a change of working directory. From /srv, "./data" becomes
// /srv/data. setenv must not run beside threads that read the environment, so call this before any
// start.
void pin_data_dir() {
  auto dir = data_dir();
  if (!dir || dir->is_absolute()) return;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(*dir, ec);
  if (!ec) ::setenv("OSTREL_WORKSTATION_DATA", absolute.lexically_normal().c_str(), 1);
}

namespace {

// A fixed ASCII set: it ignores the locale, and bytes of multi-byte UTF-8 characters never match,
// so trimming cannot cut one apart.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Nothing comes back alike for a file that cannot be read, is not UTF-8 or holds only white space.
std::optional<std::string> read_clinic_file(const std::filesystem::path& data_dir) {
  auto text = platform::read_file(data_dir / "clinic.txt");
  if (!text || !api::unicode::valid_utf8(*text)) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace zizo::workstation::main

namespace zizo::workstation::startup {
namespace {

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<std::int64_t> parse_start_ms(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes no plus sign, so "+5" is parsed as "5". The minus goes back on before parsing
  // because the lowest value, -9223372036854775808, has no positive counterpart in 64 bits.
  std::string normalised = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  if (ec != std::errc{} || end != normalised.data() + normalised.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint64_t start_elapsed_ms() {
  // Fixed at the first call, this is the fallback start when OSTREL_START_MS is missing or
  // unreadable.
  static const std::int64_t first_call = now_ms();
  std::int64_t start = first_call;
  if (const char* env = std::getenv("OSTREL_START_MS")) {
    if (auto parsed = parse_start_ms(env)) start = *parsed;
  }
  std::int64_t now = now_ms();
  if (start > now) return 0;
  // Subtracted unsigned, since a far negative start would overflow a signed difference. Now 5 and
  // start -3 still give 8.
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(start);
}

std::string progress_json(const Progress& p) { return api::json::to_json(p); }

std::optional<Progress> parse_progress(std::string_view text) {
  auto progress = api::json::read<Progress>(text);
  if (!progress) return std::nullopt;
  return std::move(*progress);
}

void write_start_status(const std::filesystem::path& data_dir, std::string_view stage, std::string_view detail,
                        bool failed, std::uint64_t ms) {
  Progress p{std::string(stage), std::string(detail), failed, api::rfc3339_utc(std::chrono::system_clock::now()), ms};
  (void)platform::replace_file(data_dir / "start-status.json", data_dir / "start-status.tmp", progress_json(p));
}

void clear_start_status(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(data_dir / "start-status.json", ignored);
}

// A file system that cannot be asked counts as not full.
bool disk_full(const std::filesystem::path& data_dir) {
  struct statvfs room {};
  if (::statvfs(data_dir.c_str(), &room) != 0) return false;
  // f_bavail counts blocks of f_frsize bytes open to ordinary users; it is widened first so the
  // product is 64-bit. 1,000 blocks of 4,096 bytes are 4,096,000 bytes.
  return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < kDiskFullBelow;
}

void set_start_stage(const std::filesystem::path& data_dir, std::string_view stage, std::string_view detail) {
  auto ms = start_elapsed_ms();
  log::info("zizo_workstation::startup", "start: {} at {} ms", stage, ms);
  write_start_status(data_dir, stage, detail, false, ms);
}

// A missing file and one that does not parse look the same to callers; the supervisor's health
// watch then takes the database step as over.
std::optional<Progress> read_start_status(const std::filesystem::path& data_dir) {
  auto text = platform::read_file(data_dir / "start-status.json");
  if (!text) return std::nullopt;
  return parse_progress(*text);
}

}  // namespace zizo::workstation::startup
