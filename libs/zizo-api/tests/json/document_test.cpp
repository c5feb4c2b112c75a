/*
 * Checks the JSON reader from text to value: where a syntax fault is reported, how deep nesting
 * may go, how numbers are kept and what happens to repeated names. Most cases go through parse(),
 * which refuses a text naming a member twice in one object. One test uses Document instead, whose
 * value() keeps the repeats and whose members_once() reports them. Numbers come out either as
 * integers or as Decimal, which keeps the written digits and gives the nearest double on request.
 * Expected values are built in code and compared whole.
 */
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

// The last depth accepted; the final syntax case shows the 128th opening bracket being refused.
TEST(JsonDocument, NestsUpTo127Levels) {
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).has_value());
}

struct ParsedNumber {
  std::string text;
  Value value;
};

// Holds both ends of the integer range, from the smallest int64 to the largest uint64. A fraction
// or an exponent makes a decimal even when the value is whole, so 1E2 is 100.0 and not the integer
// 100. Trailing zeros do not count: 1.50 equals 1.5.
const ParsedNumber kParsedNumbers[] = {
    {"0", Value(0)},       {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
    {"-1", Value(-1)},     {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
    {"1.5", Value(1.5)},   {"1.50", Value(1.5)},
    {"1E2", Value(100.0)}, {"15e-1", Value(1.5)},
    {"-0", Value(-0.0)},
};

TEST(JsonDocument, KeepsIntegersAndDecimalsApart) {
  for (const auto& c : kParsedNumbers) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().what();
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // As doubles, 0.0 and -0.0 compare equal, so the sign is asked for separately. It can only
  // survive in a Decimal, as an integer has no negative zero.
  auto negative_zero = parse("-0");
  ASSERT_TRUE(negative_zero.has_value());
  ASSERT_NE(negative_zero->get_if<Decimal>(), nullptr);
  EXPECT_TRUE(std::signbit(negative_zero->get_if<Decimal>()->to_double()));
}

// Every digit written is kept, in the layout a double's text has: the
// numbers a double holds exactly read as before, the rest as written.
TEST(JsonDocument, KeepsDecimalsToTheDigit) {
  struct Case {
    std::string text;
    std::string kept;
    // Compared exactly, not within a tolerance. It may differ from the kept text: 9007199254740993
    // has no double of its own and gives 9007199254740992, and 1e-400 gives 0.0.
    double nearest;
  };
  // Small numbers change layout between 0.000012, kept plain, and 0.0000012, written as 1.2e-6.
  // Integers one past either end of the integer range become decimals. The 400 zeros put the 1 at
  // 1e-401, which the exponent 5 raises to 1e-396. A zero is 0.0 whatever its exponent.
  const Case cases[] = {
      {"90071992547409.93", "90071992547409.93", 90071992547409.93},
      {"9.007199254740993E15", "9007199254740993.0", 9007199254740992.0},
      {"1500.50", "1500.5", 1500.5},
      {"0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827", 0.1},
      {"0.00012", "0.00012", 0.00012},
      {"0.000012", "0.000012", 0.000012},
      {"0.0000012", "1.2e-6", 0.0000012},
      {"-12345678901234567890.5", "-1.23456789012345678905e19", -12345678901234567890.5},
      {"18446744073709551616", "1.8446744073709551616e19", 18446744073709551616.0},
      {"-9223372036854775809", "-9.223372036854775809e18", -9223372036854775809.0},
      {"1e-400", "1e-400", 0.0},
      {"0." + std::string(400, '0') + "1e5", "1e-396", 0.0},
      {"0e999999", "0.0", 0.0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().what();
    const auto* decimal = v->get_if<Decimal>();
    ASSERT_NE(decimal, nullptr) << c.text;
    EXPECT_EQ(decimal->text(), c.kept) << c.text;
    EXPECT_EQ(decimal->to_double(), c.nearest) << c.text;
  }
  // Exponents are bounded downwards too: 1e-400 is kept above, but 1e-999999 is refused. The
  // message member is the bare text, without the line and column that what() adds.
  for (std::string_view beyond : {"1e400", "1e-999999", "-1.5e100000"}) {
    auto v = parse(beyond);
    ASSERT_FALSE(v.has_value()) << beyond;
    EXPECT_EQ(v.error().message, "number out of range") << beyond;
  }
}

TEST(JsonDocument, KeepsMemberOrderRepeatsAndEscapes) {
  Document doc(R"( {"b":1,"a":[true,null],"b":"\u00e9\ud83d\ude00\/\n"} )");
  auto v = doc.value();
  ASSERT_TRUE(v.has_value()) << v.error().what();
  Value expected = Object{{"b", 1}, {"a", Array{true, nullptr}}, {"b", "\xc3\xa9\xf0\x9f\x98\x80/\n"}};
  EXPECT_EQ(*v, expected);
  // Compares addresses, because "b" occurs twice and find() has to return the first.
  EXPECT_EQ(v->find("b"), &std::get<Object>(v->data())[0].value);
  EXPECT_EQ(v->find("c"), nullptr);
  EXPECT_EQ(Value(Array{1}).find("b"), nullptr);
  EXPECT_EQ(doc.members_once().error().what(), "duplicate field `b`");
}

TEST(JsonDocument, ReadsLongStringsAndObjectsOfDifferingWidths) {
  // The first string has an escape right after eight plain bytes, and the objects have two, one,
  // four and no members, with more nested inside.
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

// An object of `count` members "m0", "m1", ..., then those of `tail`.
std::string wide_object(int count, std::string_view tail = "") {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  // The comma is added only for a tail, since a trailing comma would be a syntax fault. With 40
  // members, a tail of "m39":0 repeats the last name.
  return text + (tail.empty() ? "" : ",") + std::string(tail) + "}";
}

TEST(JsonDocument, ATextNamingAMemberTwiceIsRefusedWhateverTheDepth) {
  struct Case {
    std::string text;
    std::string_view refusal;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"({"a":1,"A":1,"a ":1,"\u0061":1})", "duplicate field `a`"},
      {R"([{"x":{"y":1,"y":2}},{"z":1,"z":2}])", "duplicate field `y`"},
      // The first repeat in the text is named, not the first in the outer object.
      {R"({"a":{"b":1,"b":2},"a":0})", "duplicate field `b`"},
      {R"({"a":0,"a":{"b":1,"b":2}})", "duplicate field `a`"},
      // The syntax is read whole first: its fault is told, with its place.
      {R"({"a":0,"a":1)", "EOF while parsing an object at line 1 column 12"},
      // Wide objects, the table of their names grown while they are read.
      {wide_object(40, R"("m39":0)"), "duplicate field `m39`"},
      {wide_object(40, R"("m3":0)"), "duplicate field `m3`"},
      {wide_object(1000, R"("last":0)"), ""},
      // Objects at one depth one after another: the names of one are not the next one's.
      {"[" + wide_object(30) + "," + wide_object(20) + "," + wide_object(20, R"("m19":0)") + "]",
       "duplicate field `m19`"},
      {"5", ""},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    // An accepted text counts as an empty refusal, so one comparison serves both outcomes. Long
    // texts are cut to 80 bytes in the failure output.
    EXPECT_EQ(v ? "" : v.error().what(), c.refusal) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace zizo::api::json
