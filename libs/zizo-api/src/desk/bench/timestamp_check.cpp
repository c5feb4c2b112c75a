/*
 * Checks that a text is one complete RFC 3339 date and time, reading from left to right with a
 * shared position. Each helper moves that position only when it succeeds, and the text must end
 * right after the zone.
 */
#include "zizo/api/desk/bench/timestamp_check.hpp"

#include <cstddef>

namespace zizo::api::desk::bench {
namespace {

// Reads exactly `count` digits at `at`, moving past them.
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& out) {
  // The position never passes the end of the text, so the subtraction cannot wrap.
  if (text.size() - at < count) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 and 2023 are not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table, so the caller checks that it is 1 to 12 first.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, at, 4, year) || !literal(text, at, '-') || !digits(text, at, 2, month) || !literal(text, at, '-') ||
      !digits(text, at, 2, day))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return false;
  ++at;
  if (!digits(text, at, 2, hour) || !literal(text, at, ':') || !digits(text, at, 2, minute) ||
      !literal(text, at, ':') || !digits(text, at, 2, second))
    return false;
  // Second 60 is let through for leap seconds, at any hour and minute.
  if (hour > 23 || minute > 59 || second > 60) return false;
  if (literal(text, at, '.')) {
    std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A dot needs at least one digit after it; there is no upper limit on their number.
    if (at == first) return false;
  }
  if (literal(text, at, 'Z') || literal(text, at, 'z')) return at == text.size();
  // Without Z a signed offset such as +05:30 is required, so a time with no zone fails.
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  ++at;
  int offset_hours = 0, offset_minutes = 0;
  if (!digits(text, at, 2, offset_hours) || !literal(text, at, ':') || !digits(text, at, 2, offset_minutes))
    return false;
  return offset_hours <= 23 && offset_minutes <= 59 && at == text.size();
}

}  // namespace zizo::api::desk::bench
