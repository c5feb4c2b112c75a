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

// Limits of desk texts count characters: a cut never splits one.
TEST(Unicode, FirstCharsCountsCodePoints) {
  const struct {
    std::string_view text;
    std::size_t count;
    std::string_view first;
  } cases[] = {
      {"Ada Obi", 3, "Ada"},
      {"Ada", 10, "Ada"},
      {"Ada", 0, ""},
      {"", 2, ""},
      {"\xE2\x82\xA6\xE2\x82\xA6 500", 2, "\xE2\x82\xA6\xE2\x82\xA6"},  // two naira signs
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},                     // past the Basic Multilingual Plane
      {"\xE2\x82 x", 1, "\xE2\x82"},                                    // a cut-short sequence counts as one
  };
  for (const auto& c : cases) EXPECT_EQ(first_chars(c.text, c.count), c.first) << testing::PrintToString(c.text);
}

// Unicode white space counts: a no-break space or a line separator is a gap too.
TEST(Unicode, SingleSpacedJoinsThePiecesByOneSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"Ada", "Ada"},
      {"  Ada \t Obi\r\n", "Ada Obi"},
      {"Ada\xC2\xA0\xE2\x80\xA8Obi", "Ada Obi"},  // U+00A0, U+2028
  };
  for (const auto& [text, spaced] : cases) EXPECT_EQ(single_spaced(text), spaced) << testing::PrintToString(text);
}

}  // namespace
}  // namespace zizo::api::unicode
