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

TEST(LogPosition, ComesAfterByTransactionAsANumberThenBySequence) {
  struct Case {
    LogPosition later;
    LogPosition earlier;
    bool after;
  };
  const Case cases[] = {
      {{"1000", 0}, {"999", 5}, true},  // not by the text: "1000" sorts before "999"
      {{"999", 5}, {"1000", 0}, false},  {{"7421", 6}, {"7421", 5}, true},
      {{"7421", 5}, {"7421", 5}, false}, {{"007", 5}, {"7", 5}, false},
      {{"007", 6}, {"7", 5}, true},      {{"7421", -1}, {"7421", -2}, true},
      {{"0", 1}, {"0", 0}, true},        {{"18446744073709551615", 0}, {"18446744073709551614", 9}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comes_after(c.later, c.earlier), c.after) << to_string(c.later) << " after " << to_string(c.earlier);
}

}  // namespace
}  // namespace zizo::server::sync
