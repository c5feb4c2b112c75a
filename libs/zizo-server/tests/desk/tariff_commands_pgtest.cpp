// The tariff's catalogue commands over HTTP: saving and retiring tests, the
// bulk price save, their audit rows and every refusal a desk may meet.

#include "clinic_rows.hpp"
#include "tariff_desk.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Builds one row of the bulk price save. Price and commission_value are whole hundredths: 123456
// is stored as 1234.56, and a percentage of 1000 as 10. The defaults, percentage with 0, match
// what a test without a price row is compared with, so a price of 0 with them counts as no change.
json::Object price_input(std::string_view id, std::int64_t price, std::string_view type = "percentage",
                         std::int64_t value = 0, std::string_view name = "") {
  // An omitted name falls back to the id, which is why the expected rows below read "NEW NEW" and
  // "ZERO ZERO".
  return json::Object{{"test_id", id},
                      {"test_name", name.empty() ? id : name},
                      {"price", price},
                      {"commission_type", type},
                      {"commission_value", value}};
}

// An empty list is a valid command that answers with a count of 0, so tests can use it where only
// the caller matters.
std::string save_prices(json::Array rows) {
  return tariff_command({{"tariff_command", "save_prices"}, {"rows", std::move(rows)}});
}

// Builds a complete test form that the desk accepts from an administrator. Tests change members by
// position, [2] for the department and [5] for the parameters, so a member added or moved here
// must be followed there.
json::Object test_row(std::string_view id, std::string_view name, bool active = true,
                      std::string_view category = "Chemistry") {
  // The one parameter leaves out its range on purpose: the stored row is expected to hold an empty
  // range in its place.
  return json::Object{{"id", id},
                      {"name", name},
                      {"department", "lab"},
                      {"category", category},
                      {"specimen", "Serum"},
                      {"parameters", json::Array{json::Object{{"name", "Level"}, {"unit", "mg/dL"}}}},
                      {"kind", "investigation"},
                      {"investigation_ids", json::Array{}},
                      {"is_active", active}};
}

// Builds the price half of a test save. The test_name is a marker: audit labels must come from the
// test's own name, so "ignored" turning up in one would mean the wrong source was read. A negative
// average_cost lets a test have the price row refused after a valid test.
json::Object price_row(std::string_view id, std::int64_t price, std::string_view type = "none",
                       std::int64_t average_cost = 0) {
  return json::Object{{"test_id", id},
                      {"test_name", "ignored"},
                      {"price", price},
                      {"commission_type", type},
                      {"commission_value", 0},
                      {"average_cost", average_cost},
                      {"staff_bonus_type", "none"},
                      {"staff_bonus_value", 0}};
}

// Sends the test and its price in one command, which the desk stores together or not at all. The
// is_new flag is independent of whether the id is already known, and tests below send both
// combinations.
std::string save_test(json::Object test, bool is_new, json::Object price) {
  return tariff_command(
      {{"tariff_command", "save_test"}, {"test", std::move(test)}, {"is_new", is_new}, {"price", std::move(price)}});
}

std::string retire(std::string_view id) { return tariff_command({{"tariff_command", "retire_test"}, {"id", id}}); }

// Gives each test a clinic of its own in the shared database. Queries filter by that clinic's id,
// so exact counts and whole audit texts can be expected whatever other tests leave behind. A
// second instance serves as the other clinic.
class TariffCatalogueClinic : public ClinicRows {
 public:
  TariffCatalogueClinic() : ClinicRows(DeskDb::shared(), "Catalogue Clinic") {}

  std::string admin() { return desk_token(db().person(org(), "admin", "Ada Admin")); }
  std::string reception() { return desk_token(db().person(org(), "reception", "")); }

  // Binds the clinic's id as $1 and nothing else, so the SQL must use $1 and write any other value
  // into its text.
  std::string value(std::string_view sql) { return db().value(sql, sdb::uuid(org())); }

  // The clinic's audit rows of an action as "entity_id label before after", oldest first.
  std::string audits(std::string_view action) {
    // string_agg over no rows is null, so the outer coalesce turns "no audit rows" into an empty
    // string that tests can compare with. A null before or after reads as a dash. The id settles
    // the order of rows with the same created_at, which keeps the joined text stable.
    return db().value(
        "select coalesce(string_agg(entity_id || ' ' || coalesce(entity_label, '') || ' ' ||"
        " coalesce(before::text, '-') || ' ' || coalesce(after::text, '-'), ' | ' order by created_at, id), '')"
        " from public.audit_log where organization_id = $1 and action = $2",
        sdb::uuid(org()), std::string(action));
  }
};

// The person is created with an empty clinic id. Being an administrator does not help: the missing
// clinic decides before the role or the form is looked at.
TEST(TariffCommands, ACallerWithoutAClinicIsNotAllowedWhateverTheCommand) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto nobody = desk_token(db.person("", "admin", "Lone Ranger"));
  // The bodies would each end differently for a caller with a clinic: the empty price save
  // succeeds and the blank test name is refused as a form error. The same 403 for all of them
  // shows that the clinic is checked first.
  for (const auto& body : {save_prices({}), retire("fbc"), save_test(test_row("", " "), true, price_row("", 0))}) {
    EXPECT_EQ(said(desk.command(body, nobody)), R"(403 {"code":"NotAllowed","detail":null})") << body;
  }
}

// The inner array holds an id without its amount. That fails while the command is being read, so
// the answer is a 500 with the reader's own message and not a TariffRefused.
TEST(TariffCommands, ASettlePairMustBeTwoNumbers) {
  TariffCatalogueClinic c;
  DeskServer desk;
  EXPECT_EQ(said(desk.command(tariff_command({{"tariff_command", "settle_commissions"},
                                              {"visits", json::Array{json::Array{101}}},
                                              {"reference", ""},
                                              {"label", ""}}),
                              c.admin())),
            R"(500 {"code":"Internal","detail":"invalid length 1, expected a tuple of size 2"})");
}

TEST(TariffCommands, SavedPricesAreCountedAuditedAndReadBack) {
  TariffCatalogueClinic c;
  auto token = c.reception();
  c.price("ESR", "15.00", "percentage", "10");
  // Sets the columns that a bulk price save does not send. They must still read 2, flat and 3
  // afterwards, which shows that the save updates an existing row without resetting the rest of
  // it.
  c.run(
      "update public.test_prices set average_cost = 2, staff_bonus_type = 'flat', staff_bonus_value = 3"
      " where organization_id = $1 and test_id = 'ESR'",
      sdb::uuid(c.org()));
  DeskServer desk;
  EXPECT_EQ(said(desk.command(save_prices({}), token)), tariff_reply(R"("tariff_reply":"prices_saved","changed":0)"));
  // Three rows are saved but two are counted. NEW goes from the assumed 0 to 1234.56 and ESR from
  // 15 to 17.5, while ZERO equals what a missing row is taken to be, price 0 and percentage 0, so
  // it is stored without counting as a change.
  EXPECT_EQ(said(desk.command(save_prices({price_input("NEW", 123456, "none"), price_input("ZERO", 0),
                                           price_input("ESR", 1750, "percentage", 1000, "E.S.R.")}),
                              token)),
            tariff_reply(R"("tariff_reply":"prices_saved","changed":2)"));
  // trim_scale drops trailing zeros, so 17.50 reads as 17.5 and the expected text does not depend
  // on the scale of the column.
  EXPECT_EQ(c.value("select string_agg(test_id || ' ' || test_name || ' ' || trim_scale(price) || ' ' ||"
                    " commission_type || ' ' || trim_scale(commission_value) || ' ' || average_cost || ' ' ||"
                    " staff_bonus_type || ' ' || staff_bonus_value,"
                    " ' | ' order by test_id) from public.test_prices where organization_id = $1"),
            "ESR E.S.R. 17.5 percentage 10 2 flat 3 | NEW NEW 1234.56 none 0 0 none 0 | "
            "ZERO ZERO 0 percentage 0 0 none 0");
  // There is one audit row for each counted change, in the order sent: NEW before ESR and none for
  // ZERO. The before of NEW is the assumed default, since it had no price row. The amounts are in
  // whole units here, not hundredths.
  EXPECT_EQ(c.audits("price.changed"),
            R"(NEW NEW {"price": 0, "commission_type": "percentage", "commission_value": 0} )"
            R"({"price": 1234.56, "commission_type": "none", "commission_value": 0} | )"
            R"(ESR E.S.R. {"price": 15, "commission_type": "percentage", "commission_value": 10} )"
            R"({"price": 17.5, "commission_type": "percentage", "commission_value": 10})");
  // The catalogue query answers in hundredths again, so 123456 makes the round trip through the
  // stored 1234.56 unchanged.
  auto catalogue = desk.query(R"({"query":"tariff","tariff":{"tariff_query":"catalogue"}})", token);
  EXPECT_THAT(catalogue.body, ::testing::HasSubstr(R"({"test_id":"NEW","test_name":"NEW","price":123456,)"));
  // The same rows again, one renamed: saved, neither counted nor audited.
  EXPECT_EQ(said(desk.command(save_prices({price_input("NEW", 123456, "none", 0, "Renamed")}), token)),
            tariff_reply(R"("tariff_reply":"prices_saved","changed":0)"));
  // The rename must reach the table even though the reply counted nothing: the count follows price
  // and commission, not the name.
  EXPECT_EQ(c.value("select test_name from public.test_prices where organization_id = $1 and test_id = 'NEW'"),
            "Renamed");
}

// A price save is a single upsert, and PostgreSQL rejects one that would touch the same row twice.
// Since the whole statement fails, B is lost along with both rows for A.
TEST(TariffCommands, OneTestTwiceInAPriceSaveIsRefusedWhole) {
  TariffCatalogueClinic c;
  DeskServer desk;
  // Must exist before the command is sent, since the database's reason goes to the log while the
  // desk sees only the general message.
  testing::LogCapture log;
  EXPECT_EQ(said(desk.command(save_prices({price_input("A", 100), price_input("B", 100), price_input("A", 200)}),
                              c.reception())),
            refused("TariffRefused", "That could not be saved. Check what was entered and try again."));
  EXPECT_EQ(log.count("tariff: refused: ON CONFLICT DO UPDATE command cannot affect row a second time"), 1);
  EXPECT_EQ(c.value("select count(*) from public.test_prices where organization_id = $1"), "0");
  EXPECT_EQ(c.audits("price.changed"), "");
}

TEST(TariffCommands, ANewTestGetsATimeOrderedIdAndItsPriceRowTheSame) {
  TariffCatalogueClinic c;
  DeskServer desk;
  // The id is blank and the price row names another test, "other". The server makes an id and must
  // put it on both rows, or the price would belong to a test that does not exist.
  auto answered = desk.command(save_test(test_row("  ", "Lipid Profile"), true, price_row("other", 500000)), c.admin());
  ASSERT_EQ(answered.status, 200u) << answered.body;
  auto id = c.value("select id from public.custom_tests where organization_id = $1");
  // The 7 opening the third group is the UUID version that begins with a timestamp, and the 8, 9,
  // a or b opening the fourth is the standard variant.
  EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(answered.body, R"({"reply":"tariff","tariff":{"tariff_reply":"test_saved","id":")" + id + "\"}}");
  EXPECT_EQ(c.value("select test_id || ' ' || trim_scale(price) from public.test_prices where organization_id = $1"),
            id + " 5000");
  EXPECT_EQ(c.value("select parameters::text from public.custom_tests where organization_id = $1"),
            R"([{"name": "Level", "unit": "mg/dL", "range": ""}])");
  EXPECT_EQ(c.audits("catalogue.test_added"),
            id + R"( Lipid Profile - {"category": "Chemistry", "department": "lab"})");
  // A test save audits the price member that changed, 0 to 5000, without the commission members a
  // bulk save lists. The label is the test's name, not the "ignored" in the price row.
  EXPECT_EQ(c.audits("price.changed"), id + R"( Lipid Profile {"price": 0} {"price": 5000})");
}

TEST(TariffCommands, AnEditAuditsOnlyTheNamedMembersThatChanged) {
  TariffCatalogueClinic c;
  auto token = c.admin();
  DeskServer desk;
  // A built-in test edited for the first time is compared with the built-in one.
  EXPECT_EQ(
      said(desk.command(save_test(test_row("fbc", "Full Blood Count", true, "Haematology"), false, price_row("fbc", 0)),
                        token)),
      tariff_reply(R"("tariff_reply":"test_saved","id":"fbc")"));
  // Category and specimen differ from the built-in test and are listed; the name and department
  // match it and are left out. The stored row did not exist before, so the before values can only
  // come from the built-in catalogue.
  EXPECT_EQ(c.audits("catalogue.test_updated"),
            R"(fbc Full Blood Count {"category": "Hematology", "specimen": "Whole Blood"} )"
            R"({"category": "Haematology", "specimen": "Serum"})");
  EXPECT_EQ(c.audits("price.changed"), "");
  // Only the parameters changed, and the price: no test row, one price row.
  auto changed = test_row("fbc", "Full Blood Count", true, "Haematology");
  // Index 5 is the parameters member in the order test_row lists them.
  changed[5].value = json::Array{};
  EXPECT_EQ(desk.command(save_test(changed, false, price_row("fbc", 100)), token).status, 200u);
  // audits joins rows with a bar, so the absence of one means the first edit's row is still the
  // only one.
  EXPECT_EQ(c.audits("catalogue.test_updated").find('|'), std::string::npos);
  EXPECT_EQ(c.audits("price.changed"), R"(fbc Full Blood Count {"price": 0} {"price": 1})");
  // An unknown id not marked new is inserted without a test audit row.
  EXPECT_EQ(desk.command(save_test(test_row("mine", "Mine"), false, price_row("mine", 0)), token).status, 200u);
  // Counts rows of every action for the id, so it also shows that a price of 0 for an unpriced
  // test writes no price.changed row.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1 and entity_id = 'mine'"), "0");
}

TEST(TariffCommands, TestFormsTheClinicRefuses) {
  TariffCatalogueClinic c;
  DeskServer desk;
  // The last blank is a no-break space, which trimming ASCII spaces and tabs alone would leave in
  // place as a name.
  for (std::string_view blank : {"", " \t ", "\u00a0"}) {
    EXPECT_EQ(said(desk.command(save_test(test_row("t", blank), true, price_row("t", 0)), c.admin())),
              refused("TariffRefused", "Test name is required."));
  }
  auto radiology = test_row("t", "T");
  // Index 2 is the department. The value is refused with the general message, unlike a blank name,
  // which has wording of its own.
  radiology[2].value = "pharmacy";
  EXPECT_EQ(said(desk.command(save_test(radiology, true, price_row("t", 0)), c.admin())),
            refused("TariffRefused", "That could not be saved. Check what was entered and try again."));
  // Only an administrator puts a test on the menu; anyone may save a retired one.
  EXPECT_EQ(said(desk.command(save_test(test_row("t", "T"), true, price_row("t", 0)), c.reception())),
            refused("TariffRefused", "That could not be saved. Check what was entered and try again."));
  // The same caller and form as the refusal above, with only is_active turned off, so that flag
  // alone makes the difference.
  EXPECT_EQ(desk.command(save_test(test_row("t", "T", false), true, price_row("t", 0)), c.reception()).status, 200u);
  // A refused price row undoes its test.
  EXPECT_THAT(
      said(desk.command(save_test(test_row("u", "U", false), true, price_row("u", 0, "none", -1)), c.reception())),
      ::testing::HasSubstr(R"("code":"TariffRefused")"));
  // The id "u" is used because "t" has just been stored. The test itself was acceptable, so a
  // count of 0 means that its insert was rolled back with the price row.
  EXPECT_EQ(c.value("select count(*) from public.custom_tests where organization_id = $1 and id = 'u'"), "0");
}

// A price below zero would lower a visit's total, and a percentage over 100
// pays out more than the test earns: the desk refuses them, and the table
// refuses them from any other road.
TEST(TariffCommands, PricesAndCommissionsOutOfRangeAreRefused) {
  TariffCatalogueClinic c;
  DeskServer desk;
  constexpr std::string_view kNegativePrice = "A price cannot be below zero.";
  constexpr std::string_view kNegativeCommission = "A commission cannot be below zero.";
  constexpr std::string_view kOverAll = "A percentage commission cannot be over 100%.";
  // Values just outside each limit, in hundredths: 10001 is 100.01 percent and -1 is a hundredth
  // below zero. INT64_MIN is the extreme case, since its sign cannot be flipped without overflow.
  // Each row has one thing wrong, so the expected message is certain.
  const std::pair<json::Object, std::string_view> rows[] = {
      {price_input("FBC", -400000), kNegativePrice},
      {price_input("FBC", INT64_MIN), kNegativePrice},
      {price_input("FBC", 400000, "percentage", 10001), kOverAll},
      {price_input("FBC", 400000, "percentage", -1), kNegativeCommission},
      {price_input("FBC", 400000, "fixed", -100), kNegativeCommission},
  };
  // Each bad row is sent after a good one named OK. The count of price rows further down is 0 only
  // if the good row was refused with it.
  for (const auto& [row, refusal] : rows)
    EXPECT_EQ(said(desk.command(save_prices({price_input("OK", 100), row}), c.reception())),
              refused("TariffRefused", refusal))
        << json::to_json(json::Value(row));
  EXPECT_EQ(said(desk.command(save_test(test_row("t", "T"), true, price_row("t", -1)), c.admin())),
            refused("TariffRefused", kNegativePrice));
  EXPECT_EQ(c.value("select count(*) from public.test_prices where organization_id = $1"), "0");
  EXPECT_EQ(c.value("select count(*) from public.custom_tests where organization_id = $1"), "0");
  // The limits themselves are allowed.
  EXPECT_EQ(desk.command(save_prices({price_input("FREE", 0, "percentage", 10000)}), c.reception()).status, 200u);

  // These updates bypass the desk and must be stopped by the table. NaN needs more than a lower
  // limit, since PostgreSQL sorts it above every number and it would pass "price >= 0"; 1e30 is a
  // finite value that is too large.
  for (std::string_view change :
       {"price = -1", "price = 'NaN'", "price = 1e30", "commission_value = 100.01", "commission_value = -0.01"}) {
    auto written = DeskDb::shared().sql(
        fmt::format("update public.test_prices set {} where organization_id = $1 and test_id = 'FREE'", change),
        sdb::uuid(c.org()));
    EXPECT_FALSE(written) << change;
  }
  // Compares as numbers, so the scale of the columns does not matter. The row still holds the
  // limits saved by the desk, 0 and 100, which shows that no refused update left a trace.
  EXPECT_EQ(c.value("select (price = 0) || ' ' || (commission_value = 100) from public.test_prices"
                    " where organization_id = $1"),
            "true true");
}

TEST(TariffCommands, RetiringKeepsTheTestAndItsPriceAndAuditsIt) {
  TariffCatalogueClinic c;
  auto token = c.reception();
  c.run(
      "insert into public.custom_tests (id, organization_id, name, department, category, specimen)"
      " values ('mine', $1, 'My Test', 'lab', '', '')",
      sdb::uuid(c.org()));
  c.price("mine", "10");
  DeskServer desk;
  EXPECT_EQ(said(desk.command(retire("mine"), token)), tariff_reply(R"("tariff_reply":"test_retired")"));
  // Retiring a retired test succeeds with the same reply, and the audit check below expects a
  // second row for it.
  EXPECT_EQ(said(desk.command(retire("mine"), token)), tariff_reply(R"("tariff_reply":"test_retired")"));
  EXPECT_EQ(c.value("select is_active from public.custom_tests where organization_id = $1 and id = 'mine'"), "f");
  EXPECT_EQ(c.value("select price from public.test_prices where organization_id = $1 and test_id = 'mine'"), "10");
  EXPECT_EQ(c.audits("catalogue.test_retired"), R"(mine My Test {"is_active": true} {"is_active": false} | )"
                                                R"(mine My Test {"is_active": true} {"is_active": false})");
  // A built-in test is stored retired with its built-in members.
  c.run(
      "insert into public.custom_tests (id, organization_id, name, department, category, specimen, is_active)"
      " values ('esr', $1, 'My ESR', 'radiology', 'x', 'y', false)",
      sdb::uuid(c.org()));
  EXPECT_EQ(said(desk.command(retire("esr"), token)), tariff_reply(R"("tariff_reply":"test_retired")"));
  // The clinic's own values, My ESR, radiology and x, are replaced by the built-in ones. A boolean
  // joined to text prints as "false", while one selected alone, as further up, comes back as "f".
  EXPECT_EQ(c.value("select name || ' ' || department || ' ' || category || ' ' || is_active"
                    " from public.custom_tests where organization_id = $1 and id = 'esr'"),
            "ESR lab Hematology false");
  // Another clinic's test is as gone as one that never was.
  TariffCatalogueClinic other;
  other.run(
      "insert into public.custom_tests (id, organization_id, name, department, category, specimen)"
      " values ('theirs', $1, 'Theirs', 'lab', '', '')",
      sdb::uuid(other.org()));
  // Both ids get exactly the same refusal, so the answer does not tell a desk whether the id
  // exists in another clinic.
  for (std::string_view id : {"unknown", "theirs"}) {
    EXPECT_EQ(said(desk.command(retire(id), token)),
              refused("TariffRowGone",
                      "No custom_tests row was updated (it may belong to another clinic or no longer exist)"));
  }
  EXPECT_EQ(other.value("select is_active from public.custom_tests where organization_id = $1"), "t");
}

}  // namespace
}  // namespace zizo::server::desk
