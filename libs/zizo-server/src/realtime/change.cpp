/*
 * Reads a change from its JSON payload and passes it to the hub with a timestamp. `fan_out` drives
 * the path: the payload is parsed in either of two shapes, both checked by the same helper, and
 * the time is formatted once for the whole delivery. Nothing is kept between calls.
 */
#include "zizo/server/realtime/change.hpp"

#include "zizo/api/json/document.hpp"

#include <fmt/format.h>

#include <ctime>

namespace zizo::server::realtime {
namespace {

namespace json = api::json;

// A text member, or null (also when absent); false for any other kind.
bool optional_text(const json::Value* value, std::optional<std::string>& out) {
  // Absent and null both leave `out` as it was, which is empty for a fresh `Change`.
  if (!value || value->is_null()) return true;
  const auto* text = value->get_if<std::string>();
  if (!text) return false;
  out = *text;
  return true;
}

// Table and event must be strings. The id and clinic may be missing, but one of the wrong kind,
// such as a numeric id, rejects the whole change.
std::optional<Change> from_parts(const json::Value* table, const json::Value* event, const json::Value* id,
                                 const json::Value* clinic) {
  const auto* t = table ? table->get_if<std::string>() : nullptr;
  const auto* e = event ? event->get_if<std::string>() : nullptr;
  if (!t || !e) return std::nullopt;
  Change change{.table = *t, .event = *e};
  if (!optional_text(id, change.id) || !optional_text(clinic, change.clinic)) return std::nullopt;
  return change;
}

}  // namespace

std::optional<Change> read_change(std::string_view payload) {
  auto value = json::parse(payload);
  if (!value) return std::nullopt;
  if (value->get_if<json::Object>())
    return from_parts(value->find("t"), value->find("e"), value->find("id"), value->find("o"));
  // The array form has no names, so its length must be exactly four and a missing id or clinic is
  // written as null: ["visits","INSERT","7",null] reads the same as
  // {"t":"visits","e":"INSERT","id":"7"}.
  if (const auto* items = value->get_if<json::Array>(); items && items->size() == 4)
    return from_parts(&(*items)[0], &(*items)[1], &(*items)[2], &(*items)[3]);
  return std::nullopt;
}

std::string commit_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(at.time_since_epoch()).count();
  auto seconds = nanos / 1'000'000'000;
  auto fraction = nanos % 1'000'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative fraction. One nanosecond
  // before the epoch gives 0 and -1, which becomes second -1 with 999,999,999.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    seconds -= 1;
  }
  std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                 utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120,000,000 ns prints .120,
  // 120,500,000 prints .120500, and a whole second prints no fraction.
  if (fraction % 1'000'000 == 0 && fraction != 0)
    text += fmt::format(".{:03}", fraction / 1'000'000);
  else if (fraction % 1'000 == 0 && fraction != 0)
    text += fmt::format(".{:06}", fraction / 1'000);
  else if (fraction != 0)
    text += fmt::format(".{:09}", fraction);
  return text + "+00:00";
}

// The timestamp comes from `now`, not from the payload. A payload that cannot be read is dropped
// without a report.
void fan_out(RealtimeHub& hub, std::string_view payload, std::chrono::system_clock::time_point now) {
  auto change = read_change(payload);
  if (!change) return;
  hub.deliver(*change, commit_timestamp(now));
}

}  // namespace zizo::server::realtime
