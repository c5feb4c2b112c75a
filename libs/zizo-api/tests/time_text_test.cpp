/*
 * Pins down how instants are written as text and which texts are read back as RFC 3339 date-times.
 * One test covers the writers, two cover the yes-or-no check with accepted and refused texts, and
 * the last covers the instant a text names. Together they fix the limits: a full date, a time with
 * seconds, an offset, and nothing around them.
 */
#include "zizo/api/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace zizo::api {
namespace {

TEST(TimeText, MillisecondsAlwaysThreeDigitsThenZ) {
  using namespace std::chrono;
  auto day = sys_days{year{2025} / March / 1};
  // A whole second still gets its three zeros, so the texts have one width and sort as text in
  // time order within four-digit years.
  EXPECT_EQ(utc_millis_text(day), "2025-03-01T00:00:00.000Z");
  EXPECT_EQ(utc_millis_text(day + 8h + 4min + 18s + 120ms), "2025-03-01T08:04:18.120Z");
  // Finer parts are dropped, never rounded up into the next second.
  EXPECT_EQ(utc_millis_text(day - 1us), "2025-02-28T23:59:59.999Z");
  // Instants before 1970 count negative: this one is 995 ms before the epoch. Rounding toward zero
  // would give second 0 and -995 ms; rounding down gives 23:59:59 and 005.
  EXPECT_EQ(utc_millis_text(sys_days{year{1969} / December / 31} + 23h + 59min + 59s + 5ms),
            "1969-12-31T23:59:59.005Z");
  // The same instant in the other form ends in +00:00 where utc_millis_text writes Z.
  EXPECT_EQ(rfc3339_utc(day + 120ms), "2025-03-01T00:00:00.120+00:00");
}

// Letters may be lower case and one space may stand for the T, but the date must exist: 29
// February passes in 2024 and fails in 2023. Second 60 passes as a leap second, 61 does not.
TEST(IsRfc3339, TakesDateTimesWithAnOffsetOnly) {
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"2024-05-01T08:00:00Z", true},
      {"2024-05-01t08:00:00z", true},
      {"2024-05-01 08:00:00+01:00", true},
      {"2024-05-01T08:00:00.120-05:30", true},
      {"2024-05-01T08:00:00.123456789Z", true},
      {"2016-12-31T23:59:60Z", true},
      {"2024-02-29T00:00:00Z", true},
      {"2024-05-01", false},
      {"2024-05-01T08:00:00", false},
      {"2024-05-01T08:00Z", false},
      {"2024-05-01T08:00:00.Z", false},
      {"2024-05-01T08:00:00+0100", false},
      {"2024-05-01T08:00:00+01", false},
      {"2024-05-01  08:00:00Z", false},
      {"2024-05-01T08:00:00Z ", false},
      {" 2024-05-01T08:00:00Z", false},
      {"2024-13-01T08:00:00Z", false},
      {"2023-02-29T08:00:00Z", false},
      {"2024-04-31T08:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T08:60:00Z", false},
      {"2024-05-01T08:00:61Z", false},
      {"2024-05-01T08:00:00+24:00", false},
      {"24-05-01T08:00:00Z", false},
      {"2024-5-1T08:00:00Z", false},
      {"", false},
      {"yesterday", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339(c.text), c.accepted) << c.text;
}

// The year rule looks at the date as written: 0001-01-01T00:00:00+23:59 is accepted although its
// UTC instant falls on the day before, in year zero.
TEST(IsRfc3339, OnlyAWholeDateAndTime) {
  for (std::string_view text : {
           "2025-03-01T00:00:00Z",
           "2025-03-01T00:00:00.5Z",
           "2025-03-01 00:00:00+01:00",
           "2025-03-01t23:59:59.123456789z",
           "2025-03-01T12:00:00-05:30",
           "2024-02-29T00:00:00Z",
           "2016-12-31T23:59:60Z",
           "0001-01-01T00:00:00+23:59",
       }) {
    EXPECT_TRUE(is_rfc3339(text)) << text;
  }
  // Each text breaks the form or a range, mostly in one place. 2100-02-29 fails because a century
  // year is a leap year only when 400 divides it.
  for (std::string_view text : {
           "",
           "2025-03-01",
           "2025-03-01T00:00:00",
           "2025-03-01T00:00:00Z ",
           "2025-03-01T00:00:00Zx",
           " 2025-03-01T00:00:00Z",
           "2025-03-01T00:00:00+01:00x",
           "2025-03-01T00:00:00+0100",
           "2025-03-01T00:00:00+01",
           "2025-03-01T00:00Z",
           "2025-03-01T00:00:00.Z",
           "2025-03-01X00:00:00Z",
           "2025-03-01  00:00:00Z",
           "25-03-01T00:00:00Z",
           "2025-3-01T00:00:00Z",
           "2025-13-01T00:00:00Z",
           "2025-00-01T00:00:00Z",
           "2025-02-29T00:00:00Z",
           "2100-02-29T00:00:00Z",
           "2025-04-31T00:00:00Z",
           "2025-03-00T00:00:00Z",
           "2025-03-01T24:00:00Z",
           "2025-03-01T00:60:00Z",
           "2025-03-01T00:00:61Z",
           "2025-03-01T00:00:00+24:00",
           "2025-03-01T00:00:00+01:60",
           "2025-03-01T00:00:00UTC",
           "2025-03-01T00:00:00\xef\xbc\xba",
           // PostgreSQL, which reads these texts next, has no year zero.
           "0000-01-01T00:00:00+23:59",
           "0000-06-01T08:00:00Z",
       }) {
    EXPECT_FALSE(is_rfc3339(text)) << text;
  }
}

// The offset is subtracted to reach UTC: 09:00+01:00 and 02:30-05:30 are both 08:00. Subtraction
// may change the day, as 00:30+23:59 on 1 May is 00:31 on 30 April. Digits past the microsecond
// are cut, so .123456789 gives 123456 and not 123457. A leap second becomes the following
// midnight.
TEST(IsRfc3339, NamesTheInstantInUtcToTheMicrosecond) {
  using namespace std::chrono;
  const auto base = sys_days{2024y / May / 1} + 8h;
  const struct {
    std::string_view text;
    sys_time<microseconds> instant;
  } cases[] = {
      {"2024-05-01T08:00:00Z", base},
      {"2024-05-01 09:00:00+01:00", base},
      {"2024-05-01t02:30:00-05:30", base},
      {"2024-05-01T08:00:00.5Z", base + 500ms},
      {"2024-05-01T08:00:00.123456789Z", base + 123456us},
      {"2024-05-01T00:30:00+23:59", base - 8h + 30min - 23h - 59min},
      {"2016-12-31T23:59:60Z", sys_days{2017y / January / 1}},
  };
  // The result is an optional compared with a plain instant, so a refused text fails here too.
  for (const auto& c : cases) EXPECT_EQ(rfc3339_instant(c.text), c.instant) << c.text;
  // Without an offset the text names no single instant, so none is given.
  EXPECT_EQ(rfc3339_instant("2024-05-01T08:00:00"), std::nullopt);
}

}  // namespace
}  // namespace zizo::api
