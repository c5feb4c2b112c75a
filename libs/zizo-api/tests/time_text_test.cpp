#include "zizo/api/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zizo::api {
namespace {

using namespace std::chrono;

TEST(TimeText, MillisecondsAlwaysThreeDigitsThenZ) {
  auto day = sys_days{year{2025} / March / 1};
  EXPECT_EQ(utc_millis_text(day), "2025-03-01T00:00:00.000Z");
  EXPECT_EQ(utc_millis_text(day + 8h + 4min + 18s + 120ms), "2025-03-01T08:04:18.120Z");
  // Finer parts are dropped, never rounded up into the next second.
  EXPECT_EQ(utc_millis_text(day - 1us), "2025-02-28T23:59:59.999Z");
  EXPECT_EQ(utc_millis_text(sys_days{year{1969} / December / 31} + 23h + 59min + 59s + 5ms),
            "1969-12-31T23:59:59.005Z");
  EXPECT_EQ(rfc3339_utc(day + 120ms), "2025-03-01T00:00:00.120+00:00");
}

}  // namespace
}  // namespace zizo::api
