#include "../../src/control/reason.hpp"

#include <gtest/gtest.h>

namespace zizo::server::control {
namespace {

TEST(RequireReason, TrimsUnicodeWhiteSpaceAndCountsBytes) {
  const struct {
    std::string_view typed;
    std::optional<std::string> kept;
  } cases[] = {
      {"ab", std::nullopt},   {" ab ", std::nullopt}, {"\u00a0\tab\u2003", std::nullopt},
      {"", std::nullopt},     {"abc", "abc"},         {"  a b  ", "a b"},
      {"\u00e9a", "\u00e9a"},  // two bytes and one
  };
  for (const auto& c : cases) {
    auto reason = require_reason(c.typed);
    if (c.kept) {
      EXPECT_EQ(reason.value_or("<refused>"), *c.kept) << c.typed;
    } else {
      ASSERT_FALSE(reason) << c.typed;
      EXPECT_EQ(reason.error().code, ErrorCode::ControlRefused);
      EXPECT_EQ(reason.error().detail, "Give a reason.");
    }
  }
}

}  // namespace
}  // namespace zizo::server::control
