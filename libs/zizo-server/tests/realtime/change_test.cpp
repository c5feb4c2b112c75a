// Reading zizo_changes payloads and writing the commit time stamp.

#include "zizo/server/realtime/change.hpp"

#include <gtest/gtest.h>

namespace zizo::server::realtime {
namespace {

// One payload and the change read_change must make of it; an empty read means the payload is
// refused as a whole, with no partly filled change.
struct PayloadCase {
  std::string_view payload;
  std::optional<Change> read;
};

// Two refusals are equal, while a refusal and a change are not. The dereferences below run only
// once both sides are known to hold a change.
bool same(const std::optional<Change>& a, const std::optional<Change>& b) {
  if (!a || !b) return !a && !b;
  return a->table == b->table && a->event == b->event && a->id == b->id && a->clinic == b->clinic;
}

TEST(ReadChange, TakesTheTriggersObjectOrTheArrayFormAndNothingElse) {
  // The object form is read by member name, so spacing and an unknown member such as x do no harm,
  // and a missing id is simply left empty. A missing or non-string event, a repeated t, text after
  // the object, a numeric id and an array of three elements each refuse the payload.
  const PayloadCase cases[] = {
      {R"({"t" : "patients", "e" : "INSERT", "id" : "7", "o" : "c1"})", Change{"patients", "INSERT", "7", "c1"}},
      {R"(["patients","UPDATE","7",null])", Change{"patients", "UPDATE", "7", std::nullopt}},
      {R"({"t":"organizations","e":"UPDATE","id":"c1","o":null})", Change{"organizations", "UPDATE", "c1", {}}},
      {R"({"t":"antibiotic_panels","e":"INSERT","o":"c1"})", Change{"antibiotic_panels", "INSERT", {}, "c1"}},
      {R"({"t":"patients","e":"INSERT","id":"1","o":"c1","x":5})", Change{"patients", "INSERT", "1", "c1"}},
      {R"({"t":"patients"})", std::nullopt},
      {R"({"t":"patients","e":1})", std::nullopt},
      {R"({"t":"patients","e":"INSERT","t":"visits"})", std::nullopt},
      {R"({"t":"patients","e":"INSERT"} x)", std::nullopt},
      {R"({"t":"patients","e":"INSERT","id":7})", std::nullopt},
      {R"(["patients","INSERT","7"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(read_change(c.payload), c.read)) << c.payload;
}

TEST(CommitTimestamp, ShowsTheInstantWithTheFewestFractionDigitsAndAnOffset) {
  using namespace std::chrono;
  // A whole second, so each offset below is the entire fraction. Digits come in groups of three:
  // 120ms gives .120 rather than .12, and 5us needs six digits, .000005.
  const sys_time<nanoseconds> base = sys_days{2026y / 12 / 15} + 1h + 2min + 3s;
  const std::pair<nanoseconds, std::string_view> cases[] = {
      {0ns, "2026-12-15T01:02:03+00:00"},
      {120ms, "2026-12-15T01:02:03.120+00:00"},
      {123456us, "2026-12-15T01:02:03.123456+00:00"},
      {123456789ns, "2026-12-15T01:02:03.123456789+00:00"},
      {5us, "2026-12-15T01:02:03.000005+00:00"},
  };
  // The cast goes to the system clock's own duration, so the 123456789ns case needs a clock that
  // counts nanoseconds; a coarser one would drop its last digits before they are formatted.
  for (const auto& [offset, text] : cases)
    EXPECT_EQ(commit_timestamp(time_point_cast<system_clock::duration>(base + offset)), text);
}

}  // namespace
}  // namespace zizo::server::realtime
