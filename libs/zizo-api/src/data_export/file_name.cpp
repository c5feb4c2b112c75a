/*
 * Makes the names and the time stamp an export needs: an archive name reduced to lower-case ASCII,
 * a CSV name per table, and a date and time packed into the two 16-bit DOS fields that ZIP headers
 * use.
 */
#include "zizo/api/data_export/file_name.hpp"

#include <fmt/format.h>

namespace zizo::api::data_export {

namespace {

// Length of the UTF-8 sequence that starts with `lead`; a byte that cannot
// start one counts as a character of its own.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string export_file_name(std::optional<std::string_view> clinic_name, std::string_view stamp) {
  // A missing name and an empty one both fall back to "clinic".
  std::string_view name = clinic_name && !clinic_name->empty() ? *clinic_name : std::string_view("clinic");
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') {
        mapped.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        mapped.push_back(static_cast<char>(c));
      } else {
        // Runs are not merged: "A & B" becomes "a---b".
        mapped.push_back('-');
      }
      ++i;
      continue;
    }
    // One "-" per character, not per byte.
    std::size_t length = sequence_length(c);
    // Stops at the first byte that is not a continuation, so a cut-off sequence does not swallow
    // the character after it.
    std::size_t next = i + 1;
    while (next < name.size() && next < i + length && continuation(static_cast<unsigned char>(name[next]))) ++next;
    mapped.push_back('-');
    i = next;
  }
  return fmt::format("{}-backup-{}.zip", mapped, stamp);
}

std::string csv_file_name(std::string_view table) { return fmt::format("{}.csv", table); }

DosStamp dos_stamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<seconds>(at - day)};
  int year = static_cast<int>(ymd.year());
  // DOS dates count years from 1980, so an earlier year would make the field negative.
  if (year < 1980) year = 1980;
  DosStamp stamp;
  // Seconds are stored in steps of two. 13:45:30 gives 13*2048 + 45*32 + 15 = 28079, and
  // 2024-03-05 gives 44*512 + 3*32 + 5 = 22629.
  stamp.time =
      static_cast<std::uint16_t>(hms.hours().count() * 2048 + hms.minutes().count() * 32 + hms.seconds().count() / 2);
  stamp.date =
      static_cast<std::uint16_t>((year - 1980) * 512 + static_cast<int>(static_cast<unsigned>(ymd.month())) * 32 +
                                 static_cast<int>(static_cast<unsigned>(ymd.day())));
  return stamp;
}

}  // namespace zizo::api::data_export
