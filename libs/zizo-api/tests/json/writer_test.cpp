/*
 * Writes records, enums, unions, maps, generic values and numbers as JSON and compares the whole
 * text, so member order, spacing and escapes all count. The described types at the top supply the
 * record and union shapes; the tests build values of them and pass these to `to_json`, or to
 * `to_json_pretty` for the indented form.
 */
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zizo::api::json {
namespace {

// The two-word name shows the conversion to the wire: VeryHigh is written "very_high".
enum class Level { Low, VeryHigh };
BOOST_DESCRIBE_ENUM(Level, Low, VeryHigh)

struct Row {
  // The members are not in alphabetical order, so a writer that sorted them would fail the
  // comparison.
  std::int64_t zeta = 0;
  std::string alpha;
  std::optional<std::string> middle;
  Level level = Level::Low;
  std::vector<double> values;
  std::string template_;  // a C++ keyword on the wire
};
BOOST_DESCRIBE_STRUCT(Row, (), (zeta, alpha, middle, level, values, template_))

struct OmittedParam {
  std::string name;
  std::optional<std::string> unit;
  std::vector<OmittedParam> children;
  // Listed members are left out when the optional has no value or the vector no elements. Row has
  // no such list, so its empty `middle` is written as null.
  static constexpr std::array<std::string_view, 2> json_omit_empty{"unit", "children"};
};
BOOST_DESCRIBE_STRUCT(OmittedParam, (), (name, unit, children))

struct Plain {
  static constexpr std::string_view tag = "plain";
  std::string text;
};
BOOST_DESCRIBE_STRUCT(Plain, (), (text))
struct Nothing {
  // With no members, the tag is all that gets written.
  static constexpr std::string_view tag = "nothing";
};
BOOST_DESCRIBE_STRUCT(Nothing, (), ())
struct Shape : std::variant<Plain, Nothing> {
  using variant::variant;
  static constexpr std::string_view json_name = "Shape";
  // The key that holds the alternative's tag, written ahead of its members.
  static constexpr std::string_view json_tag = "kind";
};

TEST(JsonWriter, RecordsKeepDeclarationOrderAndWriteNull) {
  // The whole number 2 sits in a vector of doubles and so comes out as 2.0.
  Row row{7, "a", std::nullopt, Level::VeryHigh, {1.5, 2}, "t"};
  EXPECT_EQ(to_json(row),
            R"({"zeta":7,"alpha":"a","middle":null,"level":"very_high","values":[1.5,2.0],"template":"t"})");
}

TEST(JsonWriter, LeavesOutNamedMembersOnlyWhenEmpty) {
  OmittedParam leaf{"Hb", std::nullopt, {}};
  EXPECT_EQ(to_json(leaf), R"({"name":"Hb"})");
  OmittedParam group{"FBC", "g/dL", {leaf}};
  EXPECT_EQ(to_json(group), R"({"name":"FBC","unit":"g/dL","children":[{"name":"Hb"}]})");
}

TEST(JsonWriter, GenericObjectsAreSortedByBytesAtEveryLevel) {
  // Byte order puts B (0x42) before a (0x61) and b (0x62), and é last, as its first byte is 0xc3.
  Value v = Object{
      {"b", 1}, {"\xc3\xa9", 0}, {"a", Object{{"d", 1}, {"c", Array{Object{{"z", 1}, {"y", 2}}}}}}, {"B", nullptr}};
  EXPECT_EQ(to_json(v), "{\"B\":null,\"a\":{\"c\":[{\"y\":2,\"z\":1}],\"d\":1},\"b\":1,\"\xc3\xa9\":0}");
  std::map<std::string, int> map{{"b", 2}, {"a", 1}};
  EXPECT_EQ(to_json(map), R"({"a":1,"b":2})");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(to_json(std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9<>&'")),
            "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9<>&'\"");
  // The length is given because the constructor would otherwise stop at the NUL and leave only
  // "a".
  EXPECT_EQ(to_json(std::string("a\0b", 3)), R"("a\u0000b")");
}

struct WrittenNumber {
  double value;
  std::string_view text;
};
// Plain digits run up to 1e15 and down to 0.00001; 1e16 and 1e-6 take an exponent. Whole values in
// plain digits keep ".0", and NaN and infinity become null, as JSON has no number for them.
const WrittenNumber kWrittenNumbers[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.5, "1.5"},
    {100.0, "100.0"},
    {-2.0, "-2.0"},
    {1e15, "1000000000000000.0"},
    {1e16, "1e16"},
    {1.5e16, "1.5e16"},
    {123.456, "123.456"},
    {0.1, "0.1"},
    {0.30000000000000004, "0.30000000000000004"},
    {0.0001, "0.0001"},
    {0.00001, "0.00001"},
    {1e-6, "1e-6"},
    {1.5e-7, "1.5e-7"},
    {1e300, "1e300"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::nan(""), "null"},
    {std::numeric_limits<double>::infinity(), "null"},
};

TEST(JsonWriter, DoublesAreTheShortestRoundTripText) {
  for (const auto& c : kWrittenNumbers) EXPECT_EQ(to_json(c.value), c.text) << c.text;
  EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  // A double would round this to 18446744073709551616, so the exact digits show that integers are
  // not written through one.
  EXPECT_EQ(to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(Value(-5)), "-5");
}

TEST(JsonWriter, TaggedUnionsWriteTheTagFirst) {
  EXPECT_EQ(to_json(Shape{Plain{"x"}}), R"({"kind":"plain","text":"x"})");
  EXPECT_EQ(to_json(Shape{Nothing{}}), R"({"kind":"nothing"})");
  // A pair is written as an array of two, not as an object.
  EXPECT_EQ(to_json(std::vector<std::pair<std::string, std::string>>{{"phone", "Enter a phone"}}),
            R"([["phone","Enter a phone"]])");
}

TEST(JsonWriter, PrettyFormIndentsByTwoSpaces) {
  // Keys are sorted in the pretty form too, and empty arrays and objects stay on one line.
  Value v = Object{{"c", Array{}}, {"a", Array{1, Object{{"x", true}}}}, {"b", Object{}}};
  EXPECT_EQ(to_json_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": true\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(to_json_pretty(std::map<std::string, std::string>{}), "{}");
  EXPECT_EQ(to_json_pretty(std::map<std::string, std::string>{{"k", "v"}}), "{\n  \"k\": \"v\"\n}");
}

}  // namespace
}  // namespace zizo::api::json
