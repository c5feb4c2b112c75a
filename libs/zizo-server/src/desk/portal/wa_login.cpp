/*
 * Reads a login's expiry out of a database row and decides what a poll of that login is told. The
 * expiry arrives as PostgreSQL text and becomes Unix milliseconds, the unit in which wa_poll
 * compares it with the current time. wa_poll itself touches no database: it returns either a
 * status to report or an IssueSession, which leaves signing the token and marking the login used
 * to the caller.
 */
#include "zizo/server/desk/portal/wa_login.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>

namespace zizo::server::desk::portal {
namespace {

namespace wa_answer = api::desk::portal::wa_status;
using api::desk::portal::WaWaiting;

constexpr unsigned kTimestamptz = 1184;

// Digits at `at`, at least `min` and at most `max` of them.
std::optional<int> number_at(std::string_view text, std::size_t& at, std::size_t min, std::size_t max) {
  std::size_t end = at;
  while (end < text.size() && end - at < max && text[end] >= '0' && text[end] <= '9') ++end;
  // On too few digits `at` stays where it was.
  if (end - at < min) return std::nullopt;
  int value = 0;
  // Callers allow at most six digits, so the value fits an int and the result of from_chars needs
  // no check.
  std::from_chars(text.data() + at, text.data() + end, value);
  at = end;
  return value;
}

// Moves on only when the character matches, so it can also probe for optional parts such as the
// fraction.
bool take(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// PostgreSQL's ISO text of a timestamptz, "2025-01-31 07:59:00.123456+00", an
// offset also as "+05:30" or "+05:30:15"; "infinity" and "-infinity" are the
// ends of time.
std::optional<std::int64_t> unix_ms(std::string_view text) {
  // The largest value is never below the current time, so wa_poll does not expire such a login.
  if (text == "infinity") return std::numeric_limits<std::int64_t>::max();
  if (text == "-infinity") return std::numeric_limits<std::int64_t>::min();
  std::size_t at = 0;
  auto year = number_at(text, at, 4, 6);
  if (!year || !take(text, at, '-')) return std::nullopt;
  auto month = number_at(text, at, 2, 2);
  if (!month || !take(text, at, '-')) return std::nullopt;
  auto day = number_at(text, at, 2, 2);
  if (!day || !take(text, at, ' ')) return std::nullopt;
  auto hour = number_at(text, at, 2, 2);
  if (!hour || !take(text, at, ':')) return std::nullopt;
  auto minute = number_at(text, at, 2, 2);
  if (!minute || !take(text, at, ':')) return std::nullopt;
  auto second = number_at(text, at, 2, 2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (take(text, at, '.')) {
    auto start = at;
    auto fraction = number_at(text, at, 1, 6);
    if (!fraction) return std::nullopt;
    // Pads the fraction to microseconds: ".5" becomes 500000 and then 500 ms. Digits past the
    // third are cut, not rounded.
    for (auto digits = at - start; digits < 6; ++digits) *fraction *= 10;
    millis = *fraction / 1000;
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  int sign = text[at++] == '-' ? -1 : 1;
  auto offset_hours = number_at(text, at, 2, 2);
  if (!offset_hours) return std::nullopt;
  int offset = *offset_hours * 3600;
  // Minutes, then seconds, each only if a colon follows: "+05:30:15" gives 18000 + 1800 + 15 =
  // 19815.
  for (int unit : {60, 1}) {
    if (!take(text, at, ':')) break;
    auto part = number_at(text, at, 2, 2);
    if (!part) return std::nullopt;
    offset += *part * unit;
  }
  // Anything left over, such as PostgreSQL's " BC", makes the text unreadable.
  if (at != text.size()) return std::nullopt;

  std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                   std::chrono::day{static_cast<unsigned>(*day)}};
  // Refuses days that do not exist, such as February 30, before they are turned into a day count.
  if (!date.ok()) return std::nullopt;
  std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  // The offset is taken away to reach UTC: 07:59:00+05:30 is 28740 - 19800 = 8940 seconds into the
  // day, or 02:29.
  std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - sign * offset;
  return seconds * 1000 + millis;
}

}  // namespace

std::expected<std::int64_t, db::DbError> login_expires_at(const db::Result& result, int row) {
  auto column = db::detail::member_column(result, "expires_at", db::detail::MemberKind::Text);
  if (!column) return std::unexpected(std::move(column.error()));
  // A timestamp without time zone prints no offset, and unix_ms needs one.
  if (result.column_type(*column) != kTimestamptz)
    return std::unexpected(db::detail::mapping_error("column `expires_at` is " +
                                                     db::detail::type_name(result.column_type(*column)) +
                                                     ", which cannot be read as a timestamp with time zone"));
  auto text = result.get(row, *column);
  if (!text)
    return std::unexpected(db::detail::mapping_error("column `expires_at` is null in row " + std::to_string(row + 1) +
                                                     " but a time is needed"));
  auto at = unix_ms(*text);
  if (!at)
    return std::unexpected(
        db::detail::mapping_error("column `expires_at` holds \"" + std::string(*text) + "\", which is not a time"));
  return *at;
}

std::variant<api::desk::portal::WaStatus, IssueSession> wa_poll(const WaLogin& login, std::int64_t now_ms) {
  // The settled states come before the expiry test, so a login confirmed in time still yields its
  // session when the poll arrives after the expiry.
  if (login.status == "used") return wa_answer::Used{};
  if (login.status == "confirmed" && login.wa_id) return IssueSession{*login.wa_id};
  if (login.status == "cancelled") {
    if (login.wa_id) return wa_answer::Declined{};
    return wa_answer::Undelivered{};
  }
  // With an expiry of 1000 a poll at 1000 still finds the login open, and one at 1001 finds it
  // expired. The answer also says which step was being waited for.
  if (login.expires_at_ms < now_ms)
    return wa_answer::Expired{login.status == "asked" ? WaWaiting::Answer : WaWaiting::Message};
  if (login.status == "asked") return wa_answer::Asked{};
  if (login.status == "pending") return wa_answer::Pending{};
  // Reached by a status not named above, and by 'confirmed' without a wa_id.
  return wa_answer::Expired{};
}

}  // namespace zizo::server::desk::portal
