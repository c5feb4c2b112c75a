// Reading the tariff requests: the queries and commands of the family
// "tariff", the test, price and parameter records they carry, and the refusal
// texts a desk may meet.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"

#include "request_reading.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::api::desk::tariff {
namespace {

using rules::Param;
using rules::TestRow;

// Wraps a bare tariff query as the family's member of Query, so that an expected value can be
// compared whole with what read_query() returns. tariff_command_of() does the same for commands.
Query tariff_query_of(TariffQuery q) { return FamilyQuery<family::Tariff>{std::move(q)}; }
Command tariff_command_of(TariffCommand c) { return FamilyCommand<family::Tariff>{std::move(c)}; }

// The bodies vary in form as well as content. The tag may be a name or an index counted from 0, so
// 2 means commissions, and it may stand after the other members. An optional member reads the same
// whether absent or null. The array form puts the tag first and then the fields in order.
const QueryRead kQueries[] = {
    {R"({"query":"tariff","tariff":{"tariff_query":"referrers","since":"2024-05-01"}})",
     tariff_query_of(tariff_query::Referrers{"2024-05-01"})},
    {R"({"query":"tariff","tariff":{"phone":"0803 123 4567","tariff_query":"referrer_consent"}})",
     tariff_query_of(tariff_query::ReferrerConsent{"0803 123 4567"})},
    {R"({"query":"tariff","tariff":{"tariff_query":"commissions"}})", tariff_query_of(tariff_query::Commissions{})},
    {R"({"query":"tariff","tariff":{"tariff_query":"commissions","from":null,"to":"2024-05-31"}})",
     tariff_query_of(tariff_query::Commissions{std::nullopt, "2024-05-31"})},
    {R"({"query":"tariff","tariff":{"tariff_query":2,"from":"x"}})",
     tariff_query_of(tariff_query::Commissions{"x", std::nullopt})},
    {R"({"query":"tariff","tariff":["commissions",null,null]})", tariff_query_of(tariff_query::Commissions{})},
    // An unrelated member beside the tag is ignored inside the family.
    {R"({"query":"tariff","tariff":{"tariff_query":"catalogue","page":3}})",
     tariff_query_of(tariff_query::Catalogue{})},
};

TEST(TariffQueryReader, ReadsEveryVariant) {
  // The helper reads the body, compares, writes the request out and reads that again. Only
  // requests are compared, never texts, so a body may use a form the writer would not produce.
  for (const auto& c : kQueries) expect_query_read_and_written_back(c.body, c.query);
}

// A stray member is refused beside "tariff" but ignored inside it, as the catalogue query above
// shows. The required "since" refuses null, whereas "from" and "to" accept it. The length reported
// for an array leaves out the tag: ["commissions",null] counts as 1 where 2 are expected. A tag
// must match in exact case, and an index must be below the number of variants, so 4 is already too
// large.
const RequestRefusal kQueryRefusals[] = {
    {R"({"query":"tariff","tariff":{"tariff_query":"catalogue"},"note":1})", "unknown field `note`, expected `tariff`"},
    {R"({"query":"tariff","tariff":{"tariff_query":"referrers"}})", "missing field `since`"},
    {R"({"query":"tariff","tariff":{"tariff_query":"referrers","since":null}})",
     "invalid type: null, expected a string"},
    {R"({"query":"tariff","tariff":{"tariff_query":"commissions","from":"a","from":"b"}})", "duplicate field `from`"},
    {R"({"query":"tariff","tariff":{"tariff_query":4}})",
     "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    {R"({"query":"tariff","tariff":{"tariff_query":"Catalogue"}})",
     "unknown variant `Catalogue`, expected one of `referrers`, `referrer_consent`, `commissions`, `catalogue`"},
    {R"({"query":"tariff","tariff":["commissions",null]})",
     "invalid length 1, expected struct variant TariffQuery::Commissions with 2 elements"},
    {R"({"query":"tariff","tariff":{"since":"x"}})", "missing field `tariff_query`"},
};

// Compares the error's message member, where the shared helpers compare what().
TEST(TariffQueryReader, RefusesWithTheReadersText) {
  for (const auto& c : kQueryRefusals) {
    auto read = read_query(c.body);
    // An accepted body has no error to look at, so the test ends here and the cases after it are
    // not run.
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().message, c.message) << c.body;
  }
}

// The three parameters take three forms: an object without a range, an array holding just the
// name, and an object with nested children. This string and kPrice must stay defined above the
// tables that join them into bodies, since objects in one source file are initialised in the order
// they are written.
const std::string kTest =
    R"({"id":"t1","name":"FBC","department":"lab","category":"Haematology","specimen":"Blood",)"
    R"("parameters":[{"name":"Hb","unit":"g/dL"},["WBC"],{"name":"Diff","children":[{"name":"N","range":"40-75"}]}],)"
    R"("kind":"investigation","investigation_ids":[],"is_active":true})";
const std::string kPrice =
    R"({"test_id":"x","test_name":"FBC","price":150000,"commission_type":"percentage","commission_value":1000,)"
    R"("average_cost":20000,"staff_bonus_type":"none","staff_bonus_value":0})";

// What kTest reads to; change the two together. Members left out of the text, such as the unit of
// WBC or the range of Hb, become empty strings here and not refusals.
const TestRow kTestRow{
    "t1",
    "FBC",
    "lab",
    "Haematology",
    "Blood",
    {Param{"Hb", "g/dL", "", {}}, Param{"WBC", "", "", {}}, Param{"Diff", "", "", {Param{"N", "", "40-75", {}}}}},
    "investigation",
    {},
    true};
// What kPrice reads to, with the values in the same order as the members of that text.
const PriceRow kPriceRow{"x", "FBC", 150000, "percentage", 1000, 20000, "none", 0};

// An enumeration may be written as a name or as an object with that name and null, so
// {"doctor":null} equals "doctor". Visits are two-element arrays, an id with an amount or with a
// name, and records such as a referrer or a price row may be arrays in field order. The index 6
// stands for retire_test. The reader checks form and not sense: an amount of -5 and the commission
// type "no such rule" are both read, so refusing them is not its job.
const CommandRead kCommands[] = {
    // The tag need not come first.
    {R"({"command":"tariff","tariff":{"id":"FBC","tariff_command":"retire_test"}})",
     tariff_command_of(tariff_command::RetireTest{"FBC"})},
    {R"({"command":"tariff","tariff":{"tariff_command":6,"id":"","note":1}})",
     tariff_command_of(tariff_command::RetireTest{""})},
    {R"({"command":"tariff","tariff":{"tariff_command":"set_referrer_active","kind":"facility","id":"f",)"
     R"("active":false,"reverses_id":null}})",
     tariff_command_of(tariff_command::SetReferrerActive{ReferrerKind::Facility, "f", false, std::nullopt})},
    {R"({"command":"tariff","tariff":{"tariff_command":"set_referrer_active","kind":{"doctor":null},"id":"d",)"
     R"("active":true}})",
     tariff_command_of(tariff_command::SetReferrerActive{ReferrerKind::Doctor, "d", true, std::nullopt})},
    {R"({"command":"tariff","tariff":{"tariff_command":"settle_commissions","visits":[[101,150000],[102,75000]],)"
     R"("reference":"TRF-1","label":""}})",
     tariff_command_of(tariff_command::SettleCommissions{{{101, 150000}, {102, 75000}}, "TRF-1", ""})},
    {R"({"command":"tariff","tariff":{"tariff_command":"reverse_commissions","visits":[[101,"Ada"]],"reason":"r"}})",
     tariff_command_of(tariff_command::ReverseCommissions{{{101, "Ada"}}, "r", std::nullopt})},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_referrer","referrer":["doctor",null,"Dr Eze","","",)"
     R"("080","",true,null]}})",
     tariff_command_of(tariff_command::SaveReferrer{
         {ReferrerKind::Doctor, std::nullopt, "Dr Eze", "", "", "080", "", true, std::nullopt}})},
    {R"({"command":"tariff","tariff":{"tariff_command":"record_payout","payout":{"referrer_type":"facility",)"
     R"("referrer_id":"f","referrer_name":"Mercy","amount":-5,"method":"cash","patient_ids":[1,2]}}})",
     tariff_command_of(tariff_command::RecordPayout{
         {ReferrerKind::Facility, "f", "Mercy", -5, "cash", std::nullopt, std::nullopt, {1, 2}}})},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_test","test":)" + kTest + R"(,"is_new":true,"price":)" +
         kPrice + "}}",
     tariff_command_of(tariff_command::SaveTest{kTestRow, true, kPriceRow})},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_prices","rows":[{"test_id":"FBC","test_name":"FBC",)"
     R"("price":1500,"commission_type":"no such rule","commission_value":0},["ESR","ESR",0,"none",0]]}})",
     tariff_command_of(
         tariff_command::SavePrices{{{"FBC", "FBC", 1500, "no such rule", 0}, {"ESR", "ESR", 0, "none", 0}}})},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_prices","rows":[]}})",
     tariff_command_of(tariff_command::SavePrices{})},
};

// The save_test case sends kTest and kPrice through the whole round trip, so the nested parameters
// must survive being written by command_json() and read again.
TEST(TariffCommandReader, ReadsEveryVariant) {
  for (const auto& c : kCommands) expect_command_read_and_written_back(c.body, c.command);
}

// Puts the given text, unquoted and unchecked, in the place of "visits" in a body that is
// otherwise well formed, so that a refusal can only come from the visits.
std::string settle(std::string_view visits) {
  return R"({"command":"tariff","tariff":{"tariff_command":"settle_commissions","visits":)" + std::string(visits) +
         R"(,"reference":"","label":""}})";
}

// Splices both texts in raw. A case about the test record leaves the price at the well-formed
// kPrice, and a case about the price passes kTest, so each refusal has a single cause.
std::string save_test(std::string_view test, std::string_view price = kPrice) {
  return R"({"command":"tariff","tariff":{"tariff_command":"save_test","test":)" + std::string(test) +
         R"(,"is_new":false,"price":)" + std::string(price) + "}}";
}

// Arrays that are too short and too long get different texts: [101] gives "expected a tuple of
// size 2", while [101,150000,1] gives "expected 2 elements in sequence". When several members are
// missing, the first required one in field order is named, so a bare set_referrer_active reports
// `kind` and not `id`. Referrer kinds refuse an index, although the command tag accepts one.
// Amounts must be JSON integers, so both 1500.5 and "1500" are refused. In the last case the test
// is refused before the empty price is considered.
const RequestRefusal kCommandRefusals[] = {
    {R"({"command":"tariff","tariff":{"tariff_command":"retire_test","id":"x"},"note":1})",
     "unknown field `note`, expected `tariff`"},
    {R"({"command":"tariff","tariff":{"id":"x"}})", "missing field `tariff_command`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"retire_test","tariff_command":"retire_test"}})",
     "duplicate field `tariff_command`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"retire_tests"}})",
     "unknown variant `retire_tests`, expected one of `save_referrer`, `set_referrer_active`, `settle_commissions`, "
     "`reverse_commissions`, `record_payout`, `save_test`, `retire_test`, `save_prices`"},
    {R"({"command":"tariff","tariff":{"tariff_command":8}})",
     "invalid value: integer `8`, expected variant index 0 <= i < 8"},
    {R"({"command":"tariff","tariff":{"tariff_command":"set_referrer_active","kind":"doctor","id":"d"}})",
     "missing field `active`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"set_referrer_active"}})", "missing field `kind`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"set_referrer_active","kind":"Doctor","id":"d","active":true}})",
     "unknown variant `Doctor`, expected `doctor` or `facility`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"set_referrer_active","kind":0,"id":"d","active":true}})",
     "invalid type: integer `0`, expected string or map"},
    {settle("[[101]]"), "invalid length 1, expected a tuple of size 2"},
    {settle("[[101,150000,1]]"), "invalid length 3, expected 2 elements in sequence"},
    {settle("[[101,1500.5]]"), "invalid type: floating point `1500.5`, expected i64"},
    {settle("[101]"), "invalid type: integer `101`, expected a tuple of size 2"},
    {settle("{}"), "invalid type: map, expected a sequence"},
    {R"({"command":"tariff","tariff":{"tariff_command":"reverse_commissions","visits":[[101,5]],"reason":""}})",
     "invalid type: integer `5`, expected a string"},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_referrer","referrer":{"kind":"doctor","name":"N",)"
     R"("facility_id":"","address":null,"phone":"","email":"","is_active":true}}})",
     "invalid type: null, expected a string"},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_referrer","referrer":["doctor",null,"N","","","","",)"
     R"(true]}})",
     "invalid length 8, expected struct SaveReferrer with 9 elements"},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_referrer","referrer":{"kind":"doctor"}}})",
     "missing field `name`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"record_payout","payout":{"referrer_type":"doctor",)"
     R"("referrer_id":"d","referrer_name":"N","method":"cash"}}})",
     "missing field `amount`"},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_prices","rows":{}}})",
     "invalid type: map, expected a sequence"},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_prices","rows":[{"test_id":"a","test_name":"a",)"
     R"("price":1,"commission_type":"none"}]}})",
     "missing field `commission_value`"},
    {save_test(R"({"id":"t","department":"lab","category":"","specimen":"","parameters":[],"investigation_ids":[],)"
               R"("is_active":true})"),
     "missing field `name`"},
    {save_test(kTest, R"({"test_id":"x","test_name":"FBC","price":1500.5,"commission_type":"none",)"
                      R"("commission_value":0,"average_cost":0,"staff_bonus_type":"none","staff_bonus_value":0})"),
     "invalid type: floating point `1500.5`, expected i64"},
    {save_test(kTest, R"({"test_id":"x","test_name":"FBC","price":"1500","commission_type":"none",)"
                      R"("commission_value":0,"average_cost":0,"staff_bonus_type":"none","staff_bonus_value":0})"),
     R"(invalid type: string "1500", expected i64)"},
    {save_test(R"({"id":"t","name":"N","department":"lab","category":"","specimen":"",)"
               R"("parameters":[{"name":"Hb","unit":null}],"kind":"investigation","investigation_ids":[],)"
               R"("is_active":true})"),
     "invalid type: null, expected a string"},
    {save_test(R"({"id":"t","name":"N","department":"lab","category":"","specimen":"",)"
               R"("parameters":[["Hb","","",[],5]],"kind":"investigation","investigation_ids":[],"is_active":true})"),
     "invalid length 5, expected 4 elements in sequence"},
    {R"({"command":"tariff","tariff":{"tariff_command":"save_test","test":7,"is_new":true,"price":{}}})",
     "invalid type: integer `7`, expected struct TestRow"},
};

// The whole text is compared, punctuation and backquotes included, so rewording the reader or
// adding a variant to the command list means changing the table above.
TEST(TariffCommandReader, RefusesWithTheReadersText) {
  for (const auto& c : kCommandRefusals) {
    auto read = read_command(c.body);
    ASSERT_FALSE(read.has_value()) << c.body;
    EXPECT_EQ(read.error().message, c.message) << c.body;
  }
}

// A leaf is written without `children`, and reading it back gives the same tree.
TEST(TariffCatalogueRecords, ParamTreesSurviveWritingAndReading) {
  // Holds a leaf at the top, a parent, and a leaf inside it, so the omission of "children" is
  // checked at both depths.
  std::vector<Param> tree{Param{"Hb", "", "", {}}, Param{"Diff", "", "", {Param{"N", "%", "40-75", {}}}}};
  auto text = json::to_json(tree);
  // Only "children" is left out when empty; a unit or range with nothing in it is still written as
  // a member.
  EXPECT_EQ(text, R"([{"name":"Hb","unit":"","range":""},{"name":"Diff","unit":"","range":"",)"
                  R"("children":[{"name":"N","unit":"%","range":"40-75"}]}])");
  auto back = json::read<std::vector<Param>>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, tree);
  // Here "children" is present but empty, and unit and range are absent. All three are accepted,
  // and the result is the same leaf as one written without "children".
  auto emptied = json::read<std::vector<Param>>(R"([{"name":"Hb","children":[]}])");
  ASSERT_TRUE(emptied.has_value());
  // Writing does not echo the input: the empty "children" disappears, and the absent unit and
  // range come out as empty strings.
  EXPECT_EQ(json::to_json(*emptied), R"([{"name":"Hb","unit":"","range":""}])");
}

}  // namespace
}  // namespace zizo::api::desk::tariff
