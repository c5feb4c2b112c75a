// Golden adapters of the data export's cells, names and archives.

#include <fmt/format.h>

#include "zizo/api/data_export/csv.hpp"
#include "zizo/api/data_export/file_name.hpp"
#include "zizo/api/data_export/zip.hpp"
#include "zizo/testing/golden.hpp"

namespace zizo::api::golden {
namespace {

ZIZO_GOLDEN_TABLES(ZIZO_TEST_DIR "/golden");

namespace dx = data_export;

// Writes two digits for each byte, so the length of the text is twice that of the data. Reading
// through unsigned char keeps bytes from 0x80 up in the range 128 to 255.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

ZIZO_GOLDEN("csv_cell") { return boost::json::value(dx::csv_cell(text(input))); }

ZIZO_GOLDEN("csv_file") {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : input.as_array()) {
    auto& cells = rows.emplace_back();
    for (const auto& cell : row.as_array()) cells.push_back(text(cell));
  }
  // Hex keeps each byte of the file visible in the golden table, line endings included.
  return boost::json::value(hex(dx::csv_file(rows)));
}

ZIZO_GOLDEN("export_file_name") {
  auto clinic = optional_text(member(input, "clinic_name"));
  return boost::json::value(dx::export_file_name(clinic, text(member(input, "stamp"))));
}

ZIZO_GOLDEN("dos_stamp") {
  // The fields hold the full year and a month from 1 to 12, as the text has them, and not the
  // offsets that std::tm normally carries. They suit the chrono types below, but not functions
  // such as mktime.
  std::tm parts{};
  std::sscanf(text(input).c_str(), "%d-%d-%dT%d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
              &parts.tm_min, &parts.tm_sec);
  using namespace std::chrono;
  auto day = sys_days{year{parts.tm_year} / month{static_cast<unsigned>(parts.tm_mon)} /
                      std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
  auto at = day + hours{parts.tm_hour} + minutes{parts.tm_min} + seconds{parts.tm_sec};
  auto stamp = dx::dos_stamp(at);
  return boost::json::object{{"time", stamp.time}, {"date", stamp.date}};
}

ZIZO_GOLDEN("zip_stored") {
  std::vector<dx::ExportFile> files;
  for (const auto& f : member(input, "files").as_array()) {
    files.push_back({text(member(f, "name")), text(member(f, "text"))});
  }
  auto archive = dx::zip_stored(files, static_cast<std::uint16_t>(integer(member(input, "time"))),
                                static_cast<std::uint16_t>(integer(member(input, "date"))));
  // An archive that is refused becomes JSON null, so a table can expect a refusal.
  if (!archive) return nullptr;
  return boost::json::value(hex(*archive));
}

}  // namespace
}  // namespace zizo::api::golden
