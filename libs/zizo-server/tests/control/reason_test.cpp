#include "../../src/control/reason.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zizo::server::control {
namespace {

struct ReasonCase {
  std::string sent;
  std::optional<std::string> kept;  // none: "Give a reason."
};

// Bytes are counted, not letters, once white space of any script is trimmed.
const ReasonCase kReasons[] = {
    {"", std::nullopt},
    {"ab", std::nullopt},
    {" ab ", std::nullopt},
    {"\t\n \r", std::nullopt},
    {"\u3000ab\u00a0", std::nullopt},
    {"abc", "abc"},
    {"  a b  ", "a b"},
    {"\u00e9a", "\u00e9a"},  // two bytes and one
    {"  \u20ac  ", "\u20ac"},  // one letter of three bytes
    {"\u3000Their totals look wrong\n", "Their totals look wrong"},
};

TEST(RequireReason, TrimsAndCountsBytes) {
  for (const auto& c : kReasons) {
    auto reason = require_reason(c.sent);
    if (c.kept) {
      ASSERT_TRUE(reason.has_value()) << c.sent;
      EXPECT_EQ(*reason, *c.kept);
    } else {
      ASSERT_FALSE(reason.has_value()) << c.sent;
      EXPECT_EQ(reason.error().code, ErrorCode::ControlRefused);
      EXPECT_EQ(reason.error().detail, std::optional<std::string>("Give a reason."));
    }
  }
}

}  // namespace
}  // namespace zizo::server::control
