// Time stamps as the server writes them.

#include "zizo/api/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zizo::api {
namespace {

using namespace std::chrono;

TEST(UtcMillisText, AlwaysThreeDigitsOfMillisecondsAndZ) {
  const struct {
    system_clock::time_point at;
    std::string_view text;
  } cases[] = {
      {sys_days{2026y / March / 1} + 8h + 15min + 30s + 250ms, "2026-03-01T08:15:30.250Z"},
      {sys_days{2026y / March / 1}, "2026-03-01T00:00:00.000Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us, "2024-02-29T23:59:59.999Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 1500us, "1969-12-31T23:59:59.001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_millis_text(c.at), c.text);
}

}  // namespace
}  // namespace zizo::api
