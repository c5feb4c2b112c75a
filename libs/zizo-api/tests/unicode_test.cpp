#include "zizo/api/unicode.hpp"

#include <gtest/gtest.h>

namespace zizo::api::unicode {
namespace {

TEST(Unicode, ValidUtf8RefusesEveryIllFormedSequence) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"Ada Obi", true},
      {"\xE2\x82\xA6 500", true},           // ₦
      {"\xF0\x9F\x98\x80", true},           // a four-byte emoji
      {"\xE2\x82", false},                  // cut short
      {"\xE2\x82 x", false},                // cut short before more text
      {"\x80", false},                      // a stray continuation byte
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xE0\x80\xAF", false},              // overlong in three bytes
      {"\xED\xA0\x80", false},              // a surrogate
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
      {std::string_view("a\0b", 3), true},  // NUL is a character like any other
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(valid_utf8(text), valid) << testing::PrintToString(text);
}

}  // namespace
}  // namespace zizo::api::unicode
