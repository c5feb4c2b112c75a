#include "zizo/server/sync/log.hpp"

#include <gtest/gtest.h>

namespace zizo::server::sync {
namespace {

TEST(LogPosition, ReadsDigitsAFullStopAndASigned64BitNumber) {
  struct Case {
    std::string_view text;
    std::optional<LogPosition> position;
  };
  const Case cases[] = {
      {"0.0", LogPosition{"0", 0}},
      {"7421.0", LogPosition{"7421", 0}},
      {"7421.-5", LogPosition{"7421", -5}},
      {"007.+3", LogPosition{"007", 3}},
      {"1.-9223372036854775808", LogPosition{"1", INT64_MIN}},
      {"", std::nullopt},
      {".", std::nullopt},
      {"7421", std::nullopt},
      {"7421.", std::nullopt},
      {".5", std::nullopt},
      {"a.1", std::nullopt},
      {"-1.0", std::nullopt},
      {"7421.1.2", std::nullopt},
      {"7421. 1", std::nullopt},
      {"7421.+", std::nullopt},
      {"7421.+-1", std::nullopt},
      {"7421.9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_position(c.text), c.position) << c.text;
  EXPECT_EQ(to_string(LogPosition{"7419", -2}), "7419.-2");
}

}  // namespace
}  // namespace zizo::server::sync
