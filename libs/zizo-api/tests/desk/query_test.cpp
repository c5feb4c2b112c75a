/*
 * Checks how the text of a desk query becomes a Query value and how that value is written back.
 * Two tables drive most of it: one pairs bodies with the exact refusal text, the other pairs
 * bodies with the JSON and tag expected after reading. An accepted body passes through read_query,
 * query_json and read_query again, so the written form must itself be readable and must not change
 * on the second pass. A last test looks inside the value, at the payload of a family query. Since
 * messages are compared whole, a change of wording, tag order or column count fails here.
 */
#include "zizo/api/desk/query.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk {
namespace {

// The order of the tags is part of the refusal text, so a new query has to be added here at the
// place where the reader lists it.
constexpr std::string_view kQueryVariants =
    "expected one of `me`, `queue`, `registration_setup`, `find_profiles`, `same_profile`, `wallet`, `visit`, "
    "`desk`, `bench`, `insight`, `records`, `people`, `tariff`, `front`, `portal`, `help`";

std::string unknown(std::string_view name, std::string_view where) {
  return "unknown variant `" + std::string(name) + "`, " + std::string(kQueryVariants) + " at " + std::string(where);
}

// Refusals of the JSON syntax or of the tag end in a position, while those about a variant's own
// members carry none. The column is where reading stopped: in {"query":"nope"} the value fills
// columns 10 to 15, so its closing quote gives column 15. In the array form the tag is not
// counted, which is why ["wallet"] has length 0.
const RequestRefusal kQueryBodyRefusals[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"<me/>", "expected value at line 1 column 1"},
    {"{}", "missing field `query` at line 1 column 2"},
    {R"({"query":"me","query":"me"})", "duplicate field `query` at line 1 column 21"},
    {R"({"query":"nope"})", unknown("nope", "line 1 column 15")},
    {R"({"query":"Me"})", unknown("Me", "line 1 column 13")},
    {R"({"query":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 10"},
    {R"({"query":"me"} x)", "trailing characters at line 1 column 16"},
    {R"({"query":"queue","since":"2025-01-31T08:00:00Z","extra":1})", "unknown field `extra`, expected `since`"},
    {R"({"query":"queue"})", "missing field `since`"},
    {R"({"query":"same_profile","phone":"080","first_name":"Ada"})", "missing field `surname`"},
    {R"({"query":"find_profiles","text":7})", "invalid type: integer `7`, expected a string"},
    {R"({"query":"wallet"})", "missing field `wallet`"},
    {R"({"query":"wallet","wallet":{"wallet_query":"whats_app"},"since":"x"})",
     "unknown field `since`, expected `wallet`"},
    {R"({"query":"desk","desk":{"desk_query":"slip","visit_id":"12"}})", R"(invalid type: string "12", expected i64)"},
    {R"({"query":"desk","desk":{"desk_query":"slip","visit_id":9223372036854775808}})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {R"({"query":"desk","desk":{"visit_id":12}})", "missing field `desk_query`"},
    {R"({"query":"desk","desk":{"desk_query":"slip"}})", "missing field `visit_id`"},
    {R"({"query":"desk","desk":{"desk_query":"slips","visit_id":1}})", "unknown variant `slips`, expected `slip`"},
    {R"(["wallet"])", "invalid length 0, expected struct variant Query::Wallet with 1 element"},
};

TEST(QueryReader, RefusesWithTheReadersText) {
  for (const auto& c : kQueryBodyRefusals) {
    auto read = read_query(c.body);
    // error() may be called only when no value is held, so this check has to stop the test before
    // the next line.
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().what(), c.message) << c.body;
  }
}

// The written text differs from the body where the reader is lenient: the tag comes first, members
// take a fixed order and ignored members are gone.
struct QueryReadAndWritten {
  std::string body;
  std::string written;  // query_json of what was read
  std::string_view tag;
};

// A variant may also be named by its index, so a desk_query of 0 reads as slip and is written back
// by name. The visit_id in that row is the lowest value an i64 holds.
const QueryReadAndWritten kQueryBodiesRead[] = {
    {R"({"query":"me"})", R"({"query":"me"})", "me"},
    {R"({"query":"help"})", R"({"query":"help"})", "help"},
    // A variant without fields ignores whatever stands beside its tag.
    {R"({"query":"me","extra":1})", R"({"query":"me"})", "me"},
    {R"({"query":"registration_setup","since":[]})", R"({"query":"registration_setup"})", "registration_setup"},
    {"{\"query\":\"me\"} \r\n\t ", R"({"query":"me"})", "me"},
    // The tag need not come first.
    {R"({"since":"2025-01-31T08:00:00Z","query":"queue"})", R"({"query":"queue","since":"2025-01-31T08:00:00Z"})",
     "queue"},
    {R"({"query":"find_profiles","text":"Ada O"})", R"({"query":"find_profiles","text":"Ada O"})", "find_profiles"},
    {R"({"surname":"Obi","query":"same_profile","first_name":"Ada","phone":"080"})",
     R"({"query":"same_profile","phone":"080","first_name":"Ada","surname":"Obi"})", "same_profile"},
    // A desk query ignores members it does not know.
    {R"({"query":"desk","desk":{"desk_query":"slip","visit_id":12,"note":"x"}})",
     R"({"query":"desk","desk":{"desk_query":"slip","visit_id":12}})", "desk"},
    {R"({"query":"desk","desk":{"visit_id":-9223372036854775808,"desk_query":0}})",
     R"({"query":"desk","desk":{"desk_query":"slip","visit_id":-9223372036854775808}})", "desk"},
    // A family's members are read by name, whatever their order.
    {R"({"query":"front","front":{"phone":"080","front_query":"consent_for"}})",
     R"({"query":"front","front":{"front_query":"consent_for","phone":"080"}})", "front"},
};

TEST(QueryReader, ReadsEveryFormAndWritesItBack) {
  for (const auto& c : kQueryBodiesRead) {
    auto read = read_query(c.body);
    // The streamed error() is evaluated only if the assertion fails, so it is not reached while a
    // value is held.
    ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().what();
    EXPECT_EQ(query_json(*read), c.written) << c.body;
    EXPECT_EQ(query_tag(*read), c.tag) << c.body;
    // Reading the written form again proves it is stable: a second pass must give the same text.
    auto again = read_query(query_json(*read));
    ASSERT_TRUE(again.has_value()) << c.written;
    EXPECT_EQ(query_json(*again), c.written);
  }
}

TEST(QueryReader, CarriesTheFamilyPayloadUnderTheFamilysName) {
  auto read = read_query(R"({"query":"desk","desk":{"desk_query":"slip","visit_id":42}})");
  ASSERT_TRUE(read.has_value());
  // get_if yields null when another alternative is held, so the pointer is checked before the
  // payload is taken from it.
  const auto* desk = std::get_if<FamilyQuery<family::Desk>>(&*read);
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(std::get<referrers::desk_query::Slip>(desk->payload).visit_id, 42);
}

}  // namespace
}  // namespace zizo::api::desk
