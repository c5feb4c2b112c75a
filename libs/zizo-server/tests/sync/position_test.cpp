/*
 * Checks how a log position, a transaction and a sequence joined by a full stop, is read, written
 * and ordered. Two parsers are held to different rules: parse_position accepts signs on the
 * sequence and leading zeros, while parse_written_position refuses both. Each test walks a table
 * of cases and prints the failing text or pair.
 */
#include "zizo/server/sync/log.hpp"

#include <gtest/gtest.h>

namespace zizo::server::sync {
namespace {

TEST(LogPosition, ReadsDigitsAFullStopAndASigned64BitNumber) {
  struct Case {
    std::string_view text;
    std::optional<LogPosition> position;
  };
  // The transaction stays text, so "007" keeps its zeros, while the sequence becomes a number and
  // "+3" reads as 3. One past either part's form gives nullopt: 9223372036854775808 no longer fits
  // a signed 64-bit number.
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

// What a workstation's push names: only what its log writes, since the
// database reads a leading zero as octal and a log has no negative sequence.
TEST(LogPosition, APushedPositionIsOnlyAsALogWritesIt) {
  struct Case {
    std::string_view text;
    std::optional<LogPosition> position;
  };
  // A lone "0" is allowed in either part, but "00" is not. The transaction may reach
  // 18446744073709551615, the largest unsigned 64-bit value, and one more is refused.
  const Case cases[] = {
      {"0.0", LogPosition{"0", 0}},
      {"904.1", LogPosition{"904", 1}},
      {"18446744073709551615.9223372036854775807", LogPosition{"18446744073709551615", INT64_MAX}},
      {"000904.1", std::nullopt},
      {"904.01", std::nullopt},
      {"00.0", std::nullopt},
      {"904.-1", std::nullopt},
      {"904.+1", std::nullopt},
      {"904.-0", std::nullopt},
      {"18446744073709551616.1", std::nullopt},
      {"904.9223372036854775808", std::nullopt},
      {"904", std::nullopt},
      {"904.1.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_written_position(c.text), c.position) << c.text;
}

TEST(LogPosition, ComesAfterByTransactionAsANumberThenBySequence) {
  struct Case {
    LogPosition later;
    LogPosition earlier;
    bool after;
  };
  // The order is strict, so a position never comes after itself. "007" and "7" are the same
  // transaction, which leaves the sequence to decide: 5 against 5 is false, 6 against 5 is true.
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
