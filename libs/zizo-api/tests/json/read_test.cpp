/*
 * Reads JSON text into described records, word enums, tagged unions, maps and generic values, and
 * compares both the values and the exact wording of each refusal. The types declared first are the
 * targets, and their static members set the rules under test. A case table pairs a text with its
 * message, `refusal` runs the read and returns what it said, and each test then reads a few
 * accepted texts directly to check the members.
 */
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zizo::api::json {
namespace {

enum class Gram { Positive, Negative };
BOOST_DESCRIBE_ENUM(Gram, Positive, Negative)

enum class Only { Single };
// With a single enumerator the refusal reads "expected `single`", without the "or" that two words
// get.
BOOST_DESCRIBE_ENUM(Only, Single)

struct AuditFilter {
  // The name used in messages, as in "expected struct AuditFilter".
  static constexpr std::string_view json_name = "AuditFilter";
  std::optional<std::string> since;
  std::optional<std::string> action;
  // The initial 0 is no default for the reader: a text without `limit` is refused, while a missing
  // `since` or `action` reads as an empty optional.
  std::uint32_t limit = 0;
  bool operator==(const AuditFilter&) const = default;
};
// The order given here is also the order of the array form: ["s",null,3] sets since to "s", leaves
// action empty and sets limit to 3.
BOOST_DESCRIBE_STRUCT(AuditFilter, (), (since, action, limit))

struct Panel {
  static constexpr std::string_view json_name = "Panel";
  // An unlisted key is refused with the list of known ones. AuditFilter does not set this, so a
  // key such as `note` is skipped there.
  static constexpr bool json_deny_unknown = true;
  Gram gram = Gram::Positive;
  std::vector<std::string> codes;
  bool active = false;
  Only only = Only::Single;
  // The trailing underscore stays off the wire; messages and texts say `template`.
  std::string template_;
};
BOOST_DESCRIBE_STRUCT(Panel, (), (gram, codes, active, only, template_))

struct DefaultedParam {
  static constexpr std::string_view json_name = "Param";
  // These members may be missing and then keep their initializers, "-" and an empty list. `name`
  // is not listed, so it must be present.
  static constexpr std::array<std::string_view, 2> json_defaulted{"unit", "children"};
  std::string name;
  std::string unit = "-";
  std::vector<DefaultedParam> children;
  bool operator==(const DefaultedParam&) const = default;
};
BOOST_DESCRIBE_STRUCT(DefaultedParam, (), (name, unit, children))

// A tagged union of the kind every request family is: a new variant is one more
// struct in the list.
namespace query {
struct Me {
  static constexpr std::string_view tag = "me";
  static constexpr std::string_view json_name = "Me";
  bool operator==(const Me&) const = default;
};
BOOST_DESCRIBE_STRUCT(Me, (), ())
struct Queue {
  static constexpr std::string_view tag = "queue";
  static constexpr std::string_view json_name = "Queue";
  std::string since;
  bool operator==(const Queue&) const = default;
};
BOOST_DESCRIBE_STRUCT(Queue, (), (since))
struct Audit {
  static constexpr std::string_view tag = "audit";
  static constexpr std::string_view json_name = "Audit";
  AuditFilter filter;
  bool operator==(const Audit&) const = default;
};
BOOST_DESCRIBE_STRUCT(Audit, (), (filter))
}  // namespace query

// The order of the alternatives matters: messages list the tags in it, and a numeric tag counts
// along it from 0.
struct Query : std::variant<query::Me, query::Queue, query::Audit> {
  using variant::variant;
  static constexpr std::string_view json_name = "Query";
  static constexpr std::string_view json_tag = "query";
  // Set on the union, this makes the unknown `until` of a queue query an error although Queue has
  // no such setting of its own.
  static constexpr bool json_deny_unknown = true;
};

// An accepted text gives "read", so a case that should have been refused fails its comparison with
// that word.
template <class T>
std::string refusal(std::string_view text) {
  auto read = json::read<T>(text);
  return read ? "read" : read.error().what();
}

struct Case {
  std::string text;
  std::string message;
};

// 4294967296 is 2^32, one more than a u32 holds. In the last case the object ends at column 24 and
// a space follows, so the stray x is at column 26, counted from 1.
const Case kAuditFilter[] = {
    {R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
    {R"({"limit":10.5})", "invalid type: floating point `10.5`, expected u32"},
    {R"({"limit":"10"})", R"(invalid type: string "10", expected u32)"},
    {R"({"since":null,"since":null,"limit":1})", "duplicate field `since`"},
    {R"({"since":"a"})", "missing field `limit`"},
    {R"({"since":"a\"b\n\u0001"})", "missing field `limit`"},
    {R"({"since":1,"limit":1})", "invalid type: integer `1`, expected a string"},
    {R"({"since":"x\"\n\u0001\u0085","limit":true,"other":1})", "invalid type: boolean `true`, expected u32"},
    {"[null,null]", "invalid length 2, expected struct AuditFilter with 3 elements"},
    {"null", "invalid type: null, expected struct AuditFilter"},
    {R"({"since":null,"limit":1} x)", "trailing characters at line 1 column 26"},
};

TEST(JsonReader, RecordsCheckKindRangeAndPresence) {
  for (const auto& c : kAuditFilter) EXPECT_EQ(refusal<AuditFilter>(c.text), c.message) << c.text;
  // 4294967295 is the largest u32. The unknown `note` is skipped with all it holds, and null reads
  // as an empty optional.
  auto read = json::read<AuditFilter>(R"({"limit":4294967295,"note":{"deep":[1]},"action":null})");
  ASSERT_TRUE(read.has_value()) << read.error().what();
  EXPECT_EQ(*read, (AuditFilter{std::nullopt, std::nullopt, 4294967295u}));
}

TEST(JsonReader, FoundStringsAreQuotedWithTheirEscapes) {
  EXPECT_EQ(refusal<std::uint32_t>(R"("x\"\\\n\t\u0000\u0001\u007f\u0085é")"),
            R"(invalid type: string "x\"\\\n\t\0\u{1}\u{7f}\u{85}é", expected u32)");
}

// A bad value is told before a missing member: the first text lacks four members, yet only its
// enum word is named. An enum may also come as a map with one key, so {"single":{}} passes and the
// last case gets as far as the missing `template`.
const Case kPanel[] = {
    {R"({"gram":"Positive"})", "unknown variant `Positive`, expected `positive` or `negative`"},
    {R"({"gram":0})", "invalid type: integer `0`, expected string or map"},
    {R"({"gram":{"negative":null,"positive":null}})", "invalid value: map, expected map with a single key"},
    {R"({"only":"double"})", "unknown variant `double`, expected `single`"},
    {R"({"codes":"AMX"})", R"(invalid type: string "AMX", expected a sequence)"},
    {R"({"codes":["AMX",5]})", "invalid type: integer `5`, expected a string"},
    {R"({"active":null})", "invalid type: null, expected a boolean"},
    {R"({"Gram":"positive"})", "unknown field `Gram`, expected one of `gram`, `codes`, `active`, `only`, `template`"},
    {R"({"gram":"negative","codes":[],"active":false,"only":{"single":{}}})", "missing field `template`"},
};

TEST(JsonReader, WordEnumsListsAndBooleans) {
  for (const auto& c : kPanel) EXPECT_EQ(refusal<Panel>(c.text), c.message) << c.text;
  auto read = json::read<Panel>(R"(["negative",["AMX","CIP"],true,"single","t"])");
  ASSERT_TRUE(read.has_value()) << read.error().what();
  EXPECT_EQ(read->gram, Gram::Negative);
  EXPECT_EQ(read->codes, (std::vector<std::string>{"AMX", "CIP"}));
  EXPECT_EQ(read->template_, "t");
}

TEST(JsonReader, DefaultedMembersMayBeMissing) {
  // The child ["WBC"] is in array form and stops after `name`, so unit and children fall back to
  // their defaults. An empty array fails because `name` has none.
  auto read = json::read<DefaultedParam>(R"({"name":"FBC","children":[{"name":"Hb","unit":"g/dL"},["WBC"]]})");
  ASSERT_TRUE(read.has_value()) << read.error().what();
  EXPECT_EQ(*read, (DefaultedParam{"FBC", "-", {DefaultedParam{"Hb", "g/dL", {}}, DefaultedParam{"WBC", "-", {}}}}));
  EXPECT_EQ(refusal<DefaultedParam>("[]"), "invalid length 0, expected struct Param with 3 elements");
  EXPECT_EQ(refusal<DefaultedParam>(R"(["a","b",[],4])"), "invalid length 4, expected 3 elements in sequence");
}

// In array form the first element is the tag and the rest are counted against the variant, so
// ["me",1] has one where Me takes none. The unknown tag's message also gives a place: column 15 is
// the closing quote of "help".
const Case kQuery[] = {
    {R"({"query":"queue","since":"x","until":"y"})", "unknown field `until`, expected `since`"},
    {R"({"query":"queue"})", "missing field `since`"},
    {R"(["me",1])", "invalid length 1, expected 0 elements in sequence"},
    {R"({"query":"audit","filter":null})", "invalid type: null, expected struct AuditFilter"},
    {R"({"query":"audit","filter":{"limit":1,"limit":2}})", "duplicate field `limit`"},
    {R"({"query":"help"})", "unknown variant `help`, expected one of `me`, `queue`, `audit` at line 1 column 15"},
};

TEST(JsonReader, TaggedUnionsDispatchOnTheirTag) {
  for (const auto& c : kQuery) EXPECT_EQ(refusal<Query>(c.text), c.message) << c.text;
  // Me has no members, and here the extra ones are ignored rather than refused.
  auto me = json::read<Query>(R"({"query":"me","since":5,"anything":[1]})");
  ASSERT_TRUE(me.has_value()) << me.error().what();
  EXPECT_TRUE(std::holds_alternative<query::Me>(*me));
  // The tag may follow the members it governs, so the variant is known only after `filter` has
  // gone by. Writing puts the tag first again.
  auto audit = json::read<Query>(R"({"filter":["s",null,3],"query":"audit"})");
  ASSERT_TRUE(audit.has_value()) << audit.error().what();
  EXPECT_EQ(std::get<query::Audit>(*audit).filter, (AuditFilter{"s", std::nullopt, 3}));
  EXPECT_EQ(to_json(*audit), R"({"query":"audit","filter":{"since":"s","action":null,"limit":3}})");
}

TEST(JsonReader, NestedTagsMayBeNumbers) {
  // Read from a Value, the tag may be an index: 1 picks Queue, the second alternative.
  auto nested = from_value<Query>(Value(Object{{"since", "t"}, {"query", 1}}));
  ASSERT_TRUE(nested.has_value()) << nested.error().what();
  EXPECT_EQ(std::get<query::Queue>(*nested).since, "t");
}

TEST(JsonReader, StringMapsAndGenericValues) {
  using Texts = std::map<std::string, std::string>;
  auto map = json::read<Texts>(R"({"b":"2","a":"1"})");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at("a"), "1");
  EXPECT_EQ(refusal<Texts>(R"({"a":2})"), "invalid type: integer `2`, expected a string");
  // A map takes no array form, unlike a record.
  EXPECT_EQ(refusal<Texts>("[]"), "invalid type: sequence, expected a map");
  auto any = json::read<Value>(R"([1,-1,1.0,"x"])");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(*any, Value(Array{1, -1, 1.0, "x"}));
}

// A repeat the record itself meets is told in its reading order; a repeat
// anywhere else (a generic value, a map, a member skipped as unknown, a
// variant's ignored members) once everything else has read.
TEST(JsonReader, ARepeatAnywhereInTheTextIsRefused) {
  using Texts = std::map<std::string, std::string>;
  EXPECT_EQ(refusal<AuditFilter>(R"({"limit":1,"note":{"a":1,"a":2}})"), "duplicate field `a`");
  EXPECT_EQ(refusal<AuditFilter>(R"({"limit":1,"other":1,"other":2})"), "duplicate field `other`");
  // The wrong kind of `since` comes before the repeated `limit` in reading order, so it is the one
  // told.
  EXPECT_EQ(refusal<AuditFilter>(R"({"since":1,"limit":1,"limit":2})"), "invalid type: integer `1`, expected a string");
  // The repeat inside the skipped `note` comes first in the text, but it waits until the record
  // has read, so the bad `since` wins.
  EXPECT_EQ(refusal<AuditFilter>(R"({"note":{"a":1,"a":2},"since":5,"limit":1})"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(refusal<Texts>(R"({"a":"1","a":"2"})"), "duplicate field `a`");
  EXPECT_EQ(refusal<Value>(R"([{"x":1},{"x":1,"x":2}])"), "duplicate field `x`");
  EXPECT_EQ(refusal<Query>(R"({"query":"me","since":1,"since":2})"), "duplicate field `since`");
  // The two `since` members stand on either side of the tag and still count as a repeat.
  EXPECT_EQ(refusal<Query>(R"({"since":"a","query":"queue","since":"b"})"), "duplicate field `since`");
}

}  // namespace
}  // namespace zizo::api::json
