#include "instant.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zizo::server::desk::insight {
namespace {

// The years the reports write as dates; an instant beyond them has none.
constexpr std::int64_t kFirstYear = -262143;
constexpr std::int64_t kLastYear = 262142;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
  unsigned milli;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a % b < 0) != (b < 0)); }

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days), in 64 bits so that no instant overflows.
Civil civil(std::int64_t ms) {
  std::int64_t seconds = floor_div(ms, 1000);
  auto milli = static_cast<unsigned>(ms - seconds * 1000);
  std::int64_t days = floor_div(seconds, 86400);
  auto in_day = static_cast<unsigned>(seconds - days * 86400);

  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  auto doe = static_cast<std::uint64_t>(z - era * 146097);
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  if (month <= 2) ++year;
  return {year, month, day, in_day / 3600, in_day / 60 % 60, in_day % 60, milli};
}

// Four digits up to 9999; a sign before longer or negative years.
std::string year_text(std::int64_t year) {
  if (year < 0) return fmt::format("-{:04}", -year);
  if (year > 9999) return fmt::format("+{}", year);
  return fmt::format("{:04}", year);
}

std::string date_time(const Civil& c) {
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(c.year), c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

std::string instant_text(std::int64_t ms) {
  Civil c = civil(ms);
  if (c.year < kFirstYear || c.year > kLastYear) return {};
  std::string text = date_time(c);
  if (c.milli != 0) text += fmt::format(".{:03}", c.milli);
  return text + "+00:00";
}

std::int64_t millis_of(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

}  // namespace zizo::server::desk::insight
