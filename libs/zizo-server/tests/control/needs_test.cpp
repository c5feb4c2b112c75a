/*
 * Checks which warnings a PC's report raises, in what order and with what wording, by comparing
 * whole lists of messages.
 */
#include "../../src/control/alerts/need.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zizo::server::control::alerts {
namespace {

TEST(PcNeeds, RaiseEachAtItsThresholdInTheFixedOrder) {
  struct Case {
    PcReport report;
    std::vector<std::string> what;
  };
  // The first row sits just inside each limit and raises nothing. Hours and minutes are cut toward
  // zero: 2999 minutes give 49 hours, and -125 seconds give -2 minutes. The lowest 64-bit value
  // has no positive counterpart, so a plain negation would overflow.
  const Case cases[] = {
      {{"PC", 1439, 49, 120, 2048, 1000}, {}},
      {{"PC", -120, std::nullopt, -120, std::nullopt, std::nullopt}, {}},
      {{"PC", 1440, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {"PC has not checked in for 24 hours"}},
      {{"PC", 2999, 50, 121, 2047, 1001},
       {"PC has not checked in for 49 hours", "PC's newest backup is 50 hours old", "PC's clock is 2 minutes off",
        "PC has 2047 MB of disk left", "PC has 1001 changes not yet sent"}},
      {{"PC", std::nullopt, std::nullopt, -125, std::nullopt, std::nullopt}, {"PC's clock is -2 minutes off"}},
      {{"PC", std::nullopt, std::nullopt, -121, -5, std::nullopt},
       {"PC's clock is -2 minutes off", "PC has -5 MB of disk left"}},
      {{"PC", std::nullopt, std::nullopt, std::numeric_limits<std::int64_t>::min(), std::nullopt, std::nullopt},
       {"PC's clock is -153722867280912930 minutes off"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pc_needs(c.report), c.what) << c.report.minutes_silent.value_or(-1);
}

}  // namespace
}  // namespace zizo::server::control::alerts
