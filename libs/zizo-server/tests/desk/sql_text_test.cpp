// The texts desk reads hand to their statements: a typed search text made
// safe for LIKE, and the times a desk sends checked before a cast.

#include "zizo/server/desk/sql_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace zizo::server::desk {
namespace {

TEST(LikeEscape, PutsABackslashBeforeEachWildcardAndBackslash) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"", ""},
      {"Adebayo", "Adebayo"},
      {"50%", "50\\%"},
      {"a_b", "a\\_b"},
      {"a\\b", "a\\\\b"},
      {"%_\\", "\\%\\_\\\\"},  // three characters longer, the backslash doubled
      {"Ọlá 50%", "Ọlá 50\\%"},
  };
  for (const auto& c : cases) EXPECT_EQ(like_escape(c.text), c.escaped) << c.text;
}

TEST(Rfc3339, TakesDateTimesWithAnOffsetOnly) {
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

TEST(Rfc3339, NamesTheInstantInUtcToTheMicrosecond) {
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
  for (const auto& c : cases) EXPECT_EQ(rfc3339_instant(c.text), c.instant) << c.text;
  EXPECT_EQ(rfc3339_instant("2024-05-01T08:00:00"), std::nullopt);
}

}  // namespace
}  // namespace zizo::server::desk
