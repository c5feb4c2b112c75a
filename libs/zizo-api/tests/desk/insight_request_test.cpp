// The insight family's requests as the desk sends them: what the reader
// refuses, with its text, and what it reads.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::api::desk::insight {
namespace {

using InsightVariant = FamilyQuery<family::Insight>;
using InsightCommandVariant = FamilyCommand<family::Insight>;
namespace iq = insight::insight_query;
namespace ic = insight::insight_command;

// Checks how insight queries and commands are read from JSON: the refusal text for a bad body and
// the record for a good one. Two helpers put an inner object into the outer request, so most rows
// show just the part they vary, while rows about the outer members spell out the whole body.
// Refusal tables go to shared checks, and accepted bodies are read here and compared with the
// expected record. One query is also written back to JSON.
std::string query(std::string_view insight) { return R"({"query":"insight","insight":)" + std::string(insight) + "}"; }
// The argument is pasted in as it stands, so it must already be JSON. That lets a row repeat a
// member, which a JSON writer would not normally produce.
std::string command(std::string_view insight) {
  return R"({"command":"insight","insight":)" + std::string(insight) + "}";
}

// Ends the refusal of an unknown tag, so a new query kind has to appear here in its place.
constexpr std::string_view kQueries = "expected one of `today`, `performance`, `reconciliation`, `commission_ageing`";

// Tags are matched by exact case. With both bounds absent from_ms is the one named, since members
// are checked in their own order. A whole number in exponent form is still a floating point: 2e3
// is refused and shown as 2000.0. 9223372036854775808 is one above the largest i64, so it is an
// invalid value, not an invalid type.
const RequestRefusal kQueryRefusals[] = {
    {R"({"query":"insight"})", "missing field `insight`"},
    {R"({"query":"insight","insight":{"insight_query":"today"},"x":1})", "unknown field `x`, expected `insight`"},
    {query("{}"), "missing field `insight_query`"},
    {query(R"({"insight_query":"Today"})"), "unknown variant `Today`, " + std::string(kQueries)},
    {query(R"({"insight_query":"TODAY"})"), "unknown variant `TODAY`, " + std::string(kQueries)},
    {query(R"({"insight_query":"today","insight_query":"today"})"), "duplicate field `insight_query`"},
    {query(R"({"insight_query":"reconciliation","from_ms":1})"), "missing field `to_ms`"},
    {query(R"({"insight_query":"reconciliation"})"), "missing field `from_ms`"},
    {query(R"({"insight_query":"reconciliation","to_ms":1})"), "missing field `from_ms`"},
    {query(R"({"insight_query":"reconciliation","from_ms":1.5,"to_ms":2})"),
     "invalid type: floating point `1.5`, expected i64"},
    {query(R"({"insight_query":"reconciliation","from_ms":1,"to_ms":2e3})"),
     "invalid type: floating point `2000.0`, expected i64"},
    {query(R"({"insight_query":"reconciliation","from_ms":"1","to_ms":2})"),
     R"(invalid type: string "1", expected i64)"},
    {query(R"({"insight_query":"reconciliation","from_ms":true,"to_ms":2})"),
     "invalid type: boolean `true`, expected i64"},
    {query(R"({"insight_query":"reconciliation","from_ms":null,"to_ms":2})"), "invalid type: null, expected i64"},
    {query(R"({"insight_query":"reconciliation","from_ms":1,"to_ms":9223372036854775808})"),
     "invalid value: integer `9223372036854775808`, expected i64"},
    {query(R"({"insight_query":"reconciliation","from_ms":1,"from_ms":1,"to_ms":2})"), "duplicate field `from_ms`"},
};

TEST(InsightQueryReader, RefusesWithTheReadersText) { expect_query_refusals(kQueryRefusals); }

struct AcceptedQuery {
  std::string body;
  insight::InsightQuery read;
};

// The reconciliation rows reach both ends of i64. The first sends to_ms ahead of from_ms and still
// gives {INT64_MIN, -1}, so members are taken by name. The performance query has no from_ms, so
// the 1.5 there is skipped without a type check.
const AcceptedQuery kAcceptedQueries[] = {
    {query(R"({"insight_query":"today"})"), iq::Today{}},
    // Members beside the tag are ignored in every variant.
    {query(R"({"x":1,"insight_query":"today"})"), iq::Today{}},
    {query(R"({"insight_query":"performance","from_ms":1.5})"), iq::Performance{}},
    {query(R"({"insight_query":"commission_ageing","entries":[]})"), iq::CommissionAgeing{}},
    {query(R"({"to_ms":-1,"from_ms":-9223372036854775808,"insight_query":"reconciliation","x":"y"})"),
     iq::Reconciliation{INT64_MIN, -1}},
    {query(R"({"insight_query":"reconciliation","from_ms":0,"to_ms":9223372036854775807})"),
     iq::Reconciliation{0, INT64_MAX}},
};

TEST(InsightQueryReader, ReadsEachVariant) {
  for (const auto& c : kAcceptedQueries) {
    auto read = read_query(c.body);
    // ASSERT leaves the test at the first body that fails to read, because the lines below
    // dereference the result.
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().what();
    // get_if gives null when the body was read as another family's query.
    const auto* insight = std::get_if<InsightVariant>(&*read);
    ASSERT_NE(insight, nullptr) << c.body;
    EXPECT_TRUE(insight->payload == c.read) << c.body;
    EXPECT_EQ(query_tag(*read), "insight");
  }
}

TEST(InsightQueryReader, WritesTheQueryBackForTheSupportAudit) {
  // The members arrive out of order, with the tag in the middle.
  auto read = read_query(query(R"({"to_ms":2,"insight_query":"reconciliation","from_ms":1})"));
  ASSERT_TRUE(read.has_value());
  // The text written back has the tag first, then from_ms and to_ms, whatever order was sent.
  EXPECT_EQ(query_json(*read),
            R"({"query":"insight","insight":{"insight_query":"reconciliation","from_ms":1,"to_ms":2}})");
}

// An unknown member is refused beside "insight" but ignored inside it. Missing members are named
// in the order staff_id, kind, value: a body with value alone is refused for staff_id. Repeating
// value is refused even though each of the two would read.
const RequestRefusal kCommandRefusals[] = {
    {R"({"command":"insight"})", "missing field `insight`"},
    {R"({"command":"insight","x":1,"insight":{"insight_command":"set_performance_commission","staff_id":"s",)"
     R"("kind":"flat","value":1}})",
     "unknown field `x`, expected `insight`"},
    {command(R"({"staff_id":"s","kind":"flat","value":1})"), "missing field `insight_command`"},
    {command(R"({"insight_command":"set_commission"})"),
     "unknown variant `set_commission`, expected `set_performance_commission`"},
    // The members missing are named in their order.
    {command(R"({"insight_command":"set_performance_commission"})"), "missing field `staff_id`"},
    {command(R"({"insight_command":"set_performance_commission","value":1})"), "missing field `staff_id`"},
    {command(R"({"insight_command":"set_performance_commission","staff_id":"s","value":1})"), "missing field `kind`"},
    {command(R"({"insight_command":"set_performance_commission","staff_id":"s","kind":"flat"})"),
     "missing field `value`"},
    {command(R"({"insight_command":"set_performance_commission","staff_id":"s","kind":"percentage","value":12.5})"),
     "invalid type: floating point `12.5`, expected i64"},
    {command(R"({"insight_command":"set_performance_commission","staff_id":7,"kind":"flat","value":1})"),
     "invalid type: integer `7`, expected a string"},
    {command(R"({"insight_command":"set_performance_commission","staff_id":"s","kind":null,"value":1})"),
     "invalid type: null, expected a string"},
    {command(R"({"insight_command":"set_performance_commission","staff_id":"s","kind":"flat","value":1,"value":2})"),
     "duplicate field `value`"},
};

TEST(InsightCommandReader, RefusesWithTheReadersText) { expect_command_refusals(kCommandRefusals); }

TEST(InsightCommandReader, TakesTheTextsAsSentAndIgnoresOtherMembers) {
  // Reading does not trim, change case or check ranges: the spaces and braces around the id, the
  // capital P and the negative value all arrive unchanged. The array in "note" is skipped.
  auto read = read_command(command(
      R"({"value":-1250,"kind":"Percentage","note":[1],"staff_id":" {ABC} ","insight_command":"set_performance_commission"})"));
  ASSERT_TRUE(read.has_value()) << read.error().what();
  const auto* insight = std::get_if<InsightCommandVariant>(&*read);
  ASSERT_NE(insight, nullptr);
  // Building the expected value as the whole command type makes the comparison cover which command
  // was read as well as its members.
  const insight::InsightCommand expected = ic::SetPerformanceCommission{" {ABC} ", "Percentage", -1250};
  EXPECT_TRUE(insight->payload == expected);
}

}  // namespace
}  // namespace zizo::api::desk::insight
