#include "zizo/api/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zizo::api {
namespace {

struct Stamp {
  std::int64_t ns;  // since 1970
  std::string_view rfc3339;
  std::string_view millis;
};

constexpr Stamp kStamps[] = {
    {0, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00.000Z"},
    {1'769'850'307'042'000'000, "2026-01-31T09:05:07.042+00:00", "2026-01-31T09:05:07.042Z"},
    {1'769'850'307'042'500'000, "2026-01-31T09:05:07.042500+00:00", "2026-01-31T09:05:07.042Z"},
    {1'769'850'307'000'000'001, "2026-01-31T09:05:07.000000001+00:00", "2026-01-31T09:05:07.000Z"},
    {-1, "1969-12-31T23:59:59.999999999+00:00", "1969-12-31T23:59:59.999Z"},
};

TEST(TimeText, WritesUtcWithTheFractionItsFormWants) {
  for (const auto& s : kStamps) {
    std::chrono::system_clock::time_point at{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds{s.ns})};
    EXPECT_EQ(rfc3339_utc(at), s.rfc3339) << s.ns;
    EXPECT_EQ(utc_millis_text(at), s.millis) << s.ns;
  }
}

}  // namespace
}  // namespace zizo::api
