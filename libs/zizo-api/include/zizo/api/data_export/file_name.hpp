#pragma once
// Names of the data export's files.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::data_export {

// "{clinic}-backup-{stamp}.zip" with the clinic's name reduced to lower-case
// ASCII letters, digits and "-" (one "-" per other character), "clinic" when
// the name is absent or empty.
std::string export_file_name(std::optional<std::string_view> clinic_name, std::string_view stamp);

// The name of a table's file inside the archive.
std::string csv_file_name(std::string_view table);

// The moment of an export in the archive's DOS form; years before 1980 count as 1980.
struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosStamp dos_stamp(std::chrono::system_clock::time_point at);

}  // namespace zizo::api::data_export
