#include "zizo/api/json/document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace zizo::api::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string message;
};

const SyntaxCase kSyntax[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"x", "expected value at line 1 column 1"},
    {"[1] 2", "trailing characters at line 1 column 5"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"[1,\n  2,\n]", "trailing comma at line 3 column 1"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"a\\x\"", "invalid escape at line 1 column 4"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\uZZZZ\"", "invalid escape at line 1 column 7"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
    // Past the first eight bytes of a string, and before an escape.
    {"\"abcdefghij\tk\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    {"\"abcdefghij\xff\"", "invalid unicode code point at line 1 column 13"},
    {"\"abcdefgh\xffij\\n\"", "invalid unicode code point at line 1 column 15"},
    {"\"abcdefgh\xc3\\u00a9\"", "invalid unicode code point at line 1 column 17"},
    {"\"abcdefghijklmnop", "EOF while parsing a string at line 1 column 17"},
    {"01", "invalid number at line 1 column 2"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.a", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+x", "invalid number at line 1 column 4"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-123456789012345678901234567890e300", "number out of range at line 1 column 35"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
};

TEST(JsonDocument, SyntaxFaultsSayWhereReadingStopped) {
  for (const auto& c : kSyntax) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().what(), c.message) << c.text;
  }
}

TEST(JsonDocument, NestsUpTo127Levels) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).has_value());
}

struct ParsedNumber {
  std::string text;
  Value value;
};

const ParsedNumber kParsedNumbers[] = {
    {"0", Value(0)},
    {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
    {"18446744073709551616", Value(18446744073709551616.0)},
    {"-1", Value(-1)},
    {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
    {"-9223372036854775809", Value(-9223372036854775808.0)},
    {"1.5", Value(1.5)},
    {"1E2", Value(100.0)},
    {"15e-1", Value(1.5)},
    {"1e-400", Value(0.0)},
    {"0." + std::string(400, '0') + "1e5", Value(0.0)},
};

TEST(JsonDocument, KeepsIntegersAndFloatsApart) {
  for (const auto& c : kParsedNumbers) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().what();
    EXPECT_EQ(*v, c.value) << c.text;
  }
  auto negative_zero = parse("-0");
  ASSERT_TRUE(negative_zero.has_value());
  ASSERT_NE(negative_zero->get_if<double>(), nullptr);
  EXPECT_TRUE(std::signbit(*negative_zero->get_if<double>()));
}

TEST(JsonDocument, KeepsMemberOrderRepeatsAndEscapes) {
  auto v = parse(R"( {"b":1,"a":[true,null],"b":"\u00e9\ud83d\ude00\/\n"} )");
  ASSERT_TRUE(v.has_value()) << v.error().what();
  Value expected = Object{{"b", 1}, {"a", Array{true, nullptr}}, {"b", "\xc3\xa9\xf0\x9f\x98\x80/\n"}};
  EXPECT_EQ(*v, expected);
  EXPECT_EQ(v->find("b"), &std::get<Object>(v->data())[0].value);
  EXPECT_EQ(v->find("c"), nullptr);
  EXPECT_EQ(Value(Array{1}).find("b"), nullptr);
}

TEST(JsonDocument, ReadsLongStringsAndObjectsOfDifferingWidths) {
  auto v = parse(R"([{"name":"abcdefgh\"ijklmnop\\q","é":"ééééé, longer than a word"},{"a":1},)"
                 R"({"a":1,"b":{"c":[{"d":2},{}]},"e":"0123456789abcdef","f":null},{}])");
  ASSERT_TRUE(v.has_value()) << v.error().what();
  Value expected = Array{
      Object{{"name", "abcdefgh\"ijklmnop\\q"},
             {"\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9, longer than a word"}},
      Object{{"a", 1}},
      Object{
          {"a", 1}, {"b", Object{{"c", Array{Object{{"d", 2}}, Object{}}}}}, {"e", "0123456789abcdef"}, {"f", nullptr}},
      Object{}};
  EXPECT_EQ(*v, expected);
}

TEST(JsonDocument, RepeatedMembersAreRefusedOnlyWhenAsked) {
  struct Case {
    std::string_view text;
    std::string_view refusal;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"([{"x":{"y":1,"y":2}},{"z":1,"z":2}])", "duplicate field `y`"},
      // The first repeat in the text is named, not the first in the outer object.
      {R"({"a":{"b":1,"b":2},"a":0})", "duplicate field `b`"},
      {R"({"a":0,"a":{"b":1,"b":2}})", "duplicate field `a`"},
      {"5", ""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    auto st = refuse_repeated_members(*v);
    EXPECT_EQ(st ? "" : st.error().what(), c.refusal) << c.text;
  }
}

}  // namespace
}  // namespace zizo::api::json
