/*
 * Sends each supervisor message to the general log and, with a UTC time, to supervisor.log in the
 * data folder.
 */
#include "zizo/workstation/supervise.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"

namespace zizo::workstation::supervise {

constexpr std::uintmax_t kRotateAbove = 1'048'576;

void supervisor_log(const std::filesystem::path& data_dir, std::string_view text) {
  log::info("zizo_workstation::supervise", "{}", text);
  auto path = data_dir / "supervisor.log";
  std::error_code ec;
  // Checked before appending, so the file can pass the limit by one message. The rename replaces
  // the earlier supervisor.old.log, keeping one old file.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kRotateAbove) {
    std::filesystem::rename(path, data_dir / "supervisor.old.log", ec);
  }
  std::string line = api::rfc3339_utc(std::chrono::system_clock::now());
  line += ' ';
  line += text;
  line += '\n';
  (void)platform::append_file(path, line);
}

}  // namespace zizo::workstation::supervise
