/*
 * Turns clock times into UTC text and reads RFC 3339 text back into an instant. Both writers start
 * from the same split into whole seconds and a nanosecond remainder, and differ in how they print
 * the fraction. The reader walks the text once, with small helpers moving a shared position
 * forward, and gives up at the first thing out of place, so the pieces must be read in the order
 * they are written.
 */
#include "zizo/api/time_text.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>

namespace zizo::api {
namespace {

struct Split {
  std::string date_time;  // "2026-12-14T08:04:18"
  // From 0 to 999,999,999, for times before 1970 as well.
  std::int64_t nanoseconds = 0;
};

Split split(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  // Integer division cuts towards zero, so a time before 1970 can leave a negative remainder. One
  // nanosecond before 1970 starts as 0 seconds and -1, and becomes -1 seconds and 999,999,999,
  // which prints as 23:59:59 of the day before.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  auto day = floor<days>(sys_seconds{seconds{secs}});
  year_month_day ymd{day};
  hh_mm_ss hms{sys_seconds{seconds{secs}} - day};
  return {fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                      hms.minutes().count(), hms.seconds().count()),
          frac};
}

// Reads `count` digits at `at` as a number, moving `at` past them.
bool digits(std::string_view text, std::size_t& at, std::size_t count, unsigned& value) {
  // On failure the position may be left part way through the digits, so callers must give up and
  // not try another reading from there.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    char c = text[at];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

bool literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

// Uses the shortest of no, three, six or nine fraction digits that loses nothing. Half a second
// gives ".500", and 1,500 nanoseconds gives ".000001500".
std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  auto [text, frac] = split(at);
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      text += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      text += fmt::format(".{:06}", frac / 1'000);
    } else {
      text += fmt::format(".{:09}", frac);
    }
  }
  return text + "+00:00";
}

// The fraction is cut and not rounded, so 999,999,999 nanoseconds gives ".999" and never has to
// carry into the seconds.
std::string utc_millis_text(std::chrono::system_clock::time_point at) {
  auto [text, frac] = split(at);
  return fmt::format("{}.{:03}Z", text, frac / 1'000'000);
}

std::optional<std::chrono::sys_time<std::chrono::microseconds>> rfc3339_instant(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, at, 4, year) || !literal(text, at, '-') || !digits(text, at, 2, month) || !literal(text, at, '-') ||
      !digits(text, at, 2, day))
    return std::nullopt;
  year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month}, std::chrono::day{day}};
  // RFC 3339 allows year 0000, but PostgreSQL has no year zero and would refuse it as a fault of ours.
  if (year == 0 || !date.ok()) return std::nullopt;
  // Besides 'T', a lower-case 't' or a space may stand between date and time.
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  if (!digits(text, at, 2, hour) || !literal(text, at, ':') || !digits(text, at, 2, minute) ||
      !literal(text, at, ':') || !digits(text, at, 2, second))
    return std::nullopt;
  // Second 60 is let through for leap seconds. The sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  microseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    std::size_t first = ++at;
    // The first digit is worth 100,000 microseconds and each later one a tenth of that. After six
    // digits the scale is 0, so more digits are accepted but add nothing: ".1234567" gives
    // 123,456.
    std::int64_t scale = 100'000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      fraction += microseconds{(text[at] - '0') * scale};
    // A point must be followed by at least one digit.
    if (at == first) return std::nullopt;
  }
  auto local = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} + fraction;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    if (at + 1 != text.size()) return std::nullopt;
    return local;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  bool east = text[at++] == '+';
  unsigned offset_hours = 0, offset_minutes = 0;
  if (!digits(text, at, 2, offset_hours) || !literal(text, at, ':') || !digits(text, at, 2, offset_minutes))
    return std::nullopt;
  // The offset must end the text, just as 'Z' must above.
  if (offset_hours > 23 || offset_minutes > 59 || at != text.size()) return std::nullopt;
  minutes offset{offset_hours * 60 + offset_minutes};
  // Clocks east of Greenwich run ahead of UTC, so their offset is taken away: 10:00+01:00 is 09:00
  // UTC, and 10:00-01:00 is 11:00 UTC.
  return east ? local - offset : local + offset;
}

// Follows the reader exactly, so year 0000 is refused here as well.
bool is_rfc3339(std::string_view text) { return rfc3339_instant(text).has_value(); }

}  // namespace zizo::api
