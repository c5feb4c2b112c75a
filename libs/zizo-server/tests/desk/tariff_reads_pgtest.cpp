// The tariff reads over HTTP: the referrer list with its counts and money
// owed, the referrer consent, the commission statement and the catalogue,
// as the clinic's rows make them and as a caller without a clinic sees them.

#include "clinic_rows.hpp"
#include "said.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Posts tariff queries to a desk server on the shared test database and compares the answers with
// rows the tests wrote themselves. A test builds a clinic, takes a reception token, writes visits,
// lines, referrers or consents by SQL, and then asks, since the answer reflects what is stored at
// that moment. Answers are checked either member by member, through the JSON helpers, or as one
// whole text. Amounts go into the rows in naira and come back as whole hundredths of a naira, so
// 40.00 is read as 4000.
std::string tariff_query(json::Object tariff) {
  return json::to_json(json::Value(json::Object{{"query", "tariff"}, {"tariff", std::move(tariff)}}));
}

// The member `data` of a tariff answer.
json::Value data_of(const Answered& answered) {
  // EXPECT, since ASSERT cannot be used in a function that returns a value. The body is printed
  // because it holds the refusal's code when the status is wrong.
  EXPECT_EQ(answered.status, 200u) << answered.body;
  auto parsed = json::parse(answered.body);
  if (!parsed) return nullptr;
  const auto* tariff = parsed->find("tariff");
  if (!tariff || !tariff->find("data")) return nullptr;
  // Returned by value: the pointers found above lead into `parsed`, which ends with this function.
  return *tariff->find("data");
}

// A clinic whose visits were referred, written as its desks left them.
class TariffReadClinic : public ClinicRows {
 public:
  // The referrers answer repeats this name as clinic_name, so that test's expected text depends on
  // it.
  TariffReadClinic() : ClinicRows(DeskDb::shared(), "Sunrise Diagnostics") {}

  // Calls person() every time, so the tests take one token and keep it. The name is what the
  // commission statement gives as me_name.
  std::string token() { return desk_token(db().person(org(), "reception", "Ngozi Eze")); }

  // A visit with a commission assigned, registered at `at` (UTC text).
  std::string referred(std::string_view at, std::string_view commission_naira = "0", std::string_view status = "",
                       std::string_view doctor = "", std::string_view facility = "", std::string_view typed_doctor = "",
                       std::string_view typed_facility = "") {
    // The visit is made plain and then updated, and commission_assigned is what brings it into the
    // statement. The default amount of 0 lets the statement work the commission out from the
    // lines, while another amount stands as it is. Status, ids and typed names left empty are
    // stored as null.
    auto id = visit("");
    run("update public.patients set commission_assigned = true, registered_at = $2::timestamptz,"
        " commission_amount = $3::numeric, commission_status = $4, referring_doctor_id = $5::uuid,"
        " referring_facility_id = $6::uuid, referred_by = $7, referring_facility = $8 where id = $1::bigint",
        id, std::string(at), std::string(commission_naira), text_or_null(status), text_or_null(doctor),
        text_or_null(facility), text_or_null(typed_doctor), text_or_null(typed_facility));
    return id;
  }

  // A test of a visit with its price and rule as billed; empty is null.
  void line(const std::string& visit, std::string_view test_id, std::string_view price_naira, std::string_view type,
            std::string_view value, std::string_view stored_naira) {
    // The test id is stored as the test name too, which is why the expected entries show it twice.
    // `value` is cast as given and has no null form, so a caller must pass a number, "0" where the
    // rule does not matter.
    run("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " price, commission_type, commission_value, commission_amount)"
        " values ($1::bigint, $2, $3, $3, 'lab', 'pending', $4::numeric, $5, $6::numeric, $7::numeric)",
        visit, sdb::uuid(org()), std::string(test_id), text_or_null(price_naira), text_or_null(type),
        std::string(value), text_or_null(stored_naira));
  }

  // Asks without `from` or `to`, so visits dated 2024 are returned whatever the day the tests run.
  json::Value commissions(std::string_view token) {
    DeskServer desk;
    return data_of(desk.query(tariff_query({{"tariff_query", "commissions"}}), token));
  }
};

// Finds a visit's entry by comparing the id as JSON text: patient_id is a JSON number, so it is
// written as bare digits, just as visit() returned it. The pointer leads into `data`, which must
// outlive it. Null means the visit is not in the statement, and some tests expect exactly that.
const json::Value* entry_for(const json::Value& data, const std::string& visit) {
  const auto* entries = data.find("entries");
  if (!entries || !entries->get_if<json::Array>()) return nullptr;
  for (const auto& entry : *entries->get_if<json::Array>()) {
    if (const auto* id = entry.find("patient_id"); id && json::to_json(*id) == visit) return &entry;
  }
  return nullptr;
}

// A JSON text as the parsed values write it, to compare with what `member` gives.
std::string canon(std::string_view text) {
  // Parsing and writing again removes differences of layout between the expected text and the
  // answer. The marker for unreadable text differs from the "<absent>" of `member`, so a slip in
  // an expectation cannot match a missing member.
  auto parsed = json::parse(text);
  return parsed ? json::to_json(*parsed) : "<unreadable>";
}

// Takes a pointer so that entry_for's result can be passed straight in: a missing entry then fails
// as "<absent>" instead of being dereferenced. A member that is present but null gives "null", and
// strings keep their quotes.
std::string member(const json::Value* value, std::string_view name) {
  if (!value || !value->find(name)) return "<absent>";
  return json::to_json(*value->find(name));
}

TEST(TariffReads, ACallerWithoutAClinicMayReadEverythingButTheCommissions) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  // The empty organization makes a signed-in person who belongs to no clinic. Of the four reads
  // only the commissions refuse such a caller; the others answer 200 with nothing in them.
  auto nobody = desk_token(db.person("", "reception", "Lone Ranger"));
  EXPECT_EQ(said(desk.query(tariff_query({{"tariff_query", "commissions"}}), nobody)),
            "403 " + std::string(kNotAllowed));
  EXPECT_EQ(said(desk.query(tariff_query({{"tariff_query", "catalogue"}}), nobody)),
            R"(200 {"answer":"tariff","tariff":{"tariff_answer":"catalogue","data":{"custom":[],"prices":[]}}})");
  // An empty `since` is accepted, and the missing clinic's name is an empty string, not null.
  EXPECT_EQ(said(desk.query(tariff_query({{"tariff_query", "referrers"}, {"since", ""}}), nobody)),
            R"(200 {"answer":"tariff","tariff":{"tariff_answer":"referrers","data":{"rows":[],"clinic_name":""}}})");
  EXPECT_EQ(said(desk.query(tariff_query({{"tariff_query", "referrer_consent"}, {"phone", "08031234567"}}), nobody)),
            R"(200 {"answer":"tariff","tariff":{"tariff_answer":"consent","granted":false}})");
}

TEST(TariffReads, TheCommissionStatementPricesEveryLineByTheReportsRule) {
  TariffReadClinic c;
  auto token = c.token();
  // Only the line `listed` draws on this price: the other FBC-free lines carry their own, or have
  // none anywhere.
  c.price("FBC", "40.00");
  auto rounded = c.referred("2024-05-02T10:00:00Z");
  // 10% of 33.35 is 3.335 naira, or 333.5 hundredths, which must round up to 334; cutting the
  // fraction off would give 333.
  c.line(rounded, "MAL", "33.35", "percentage", "10", "");
  auto summed = c.referred("2024-05-03T10:00:00Z");
  // The amounts stored on the lines win over their rule, which would give 0: 5.00 + 7.00 is 1200.
  // The total adds up the prices, 100 + 100, as 20000.
  c.line(summed, "A", "100", "flat", "0", "5.00");
  c.line(summed, "B", "100", "flat", "0", "7.00");
  // The visit's own 9.00 wins over the 5.00 stored on its line, so 900 is expected.
  auto kept = c.referred("2024-05-04T10:00:00Z", "9.00");
  c.line(kept, "A", "100", "flat", "0", "5.00");
  auto unpriced = c.referred("2024-05-05T09:00:00Z");
  c.line(unpriced, "ZZZ", "", "percentage", "10", "");
  // A fixed commission does not depend on the price and is not held down to it: 500 naira gives
  // 50000 on a price of 4000. This visit is also the latest one, which the order check below
  // relies on.
  auto listed = c.referred("2024-05-05T10:00:00Z");
  c.line(listed, "FBC", "", "fixed", "500", "");
  // Made without referred(), so no commission is assigned and the statement must leave it out.
  auto unassigned = c.visit("");

  auto data = c.commissions(token);
  EXPECT_EQ(member(entry_for(data, rounded), "commission"), "334");
  EXPECT_EQ(member(entry_for(data, rounded), "tests"),
            canon(R"([{"test_id":"MAL","test_name":"MAL","price":3335,"commission":334}])"));
  EXPECT_EQ(member(entry_for(data, summed), "commission"), "1200");
  EXPECT_EQ(member(entry_for(data, summed), "total"), "20000");
  EXPECT_EQ(member(entry_for(data, kept), "commission"), "900");
  // A line without a price of its own takes the price list's, else 0.
  EXPECT_EQ(member(entry_for(data, listed), "tests"),
            canon(R"([{"test_id":"FBC","test_name":"FBC","price":4000,"commission":50000}])"));
  EXPECT_EQ(member(entry_for(data, unpriced), "tests"),
            canon(R"([{"test_id":"ZZZ","test_name":"ZZZ","price":0,"commission":0}])"));
  EXPECT_EQ(entry_for(data, unassigned), nullptr);
  // Newest first.
  EXPECT_EQ(member(&data.find("entries")->get_if<json::Array>()->front(), "patient_id"), listed);
  // The moment of the answer cannot be known beforehand, so only its shape is matched; the added
  // quotes are those that `member` keeps.
  EXPECT_THAT(member(&data, "now"), ::testing::MatchesRegex(std::string("\"") + kMillisTime + "\""));
  EXPECT_EQ(member(&data, "me_name"), R"("Ngozi Eze")");
}

TEST(TariffReads, AVisitIsCreditedToAKnownReferrerElseToTheNamesTyped) {
  TariffReadClinic c;
  auto token = c.token();
  auto facility = c.facility("mercy  hospital");
  auto doctor = c.doctor("dr ada obi", facility);
  // With both a known doctor and a known facility, the doctor is credited.
  auto both = c.referred("2024-05-01T09:30:00Z", "1", "", doctor, facility);
  // Among typed names the facility comes first, the reverse of the known referrers, and there is
  // no id to give.
  auto typed = c.referred("2024-05-01T09:31:00Z", "1", "", "", "", "dr typed", "east side clinic");
  auto nobody = c.referred("2024-05-01T09:32:00Z", "1");
  // The word 'undefined' and a middle name of blanks are dropped from the patient's name, which
  // leaves "Alpha".
  c.run(
      "update public.patients set first_name = 'undefined', middle_name = '  ', surname = 'alpha'"
      " where id = $1::bigint",
      nobody);

  auto data = c.commissions(token);
  const auto* doctors = entry_for(data, both);
  EXPECT_EQ(member(doctors, "referrer_type"), R"("doctor")");
  EXPECT_EQ(member(doctors, "referrer_id"), "\"" + doctor + "\"");
  EXPECT_EQ(member(doctors, "referrer_name"), R"("Dr Ada Obi")");
  EXPECT_EQ(member(doctors, "registered_at"), R"("2024-05-01T09:30:00.000Z")");
  const auto* typed_entry = entry_for(data, typed);
  EXPECT_EQ(member(typed_entry, "referrer_type"), R"("facility")");
  EXPECT_EQ(member(typed_entry, "referrer_id"), "null");
  EXPECT_EQ(member(typed_entry, "referrer_name"), R"("East Side Clinic")");
  const auto* unnamed = entry_for(data, nobody);
  // A visit with neither a known referrer nor a typed name is still listed, with a dash for the
  // name.
  EXPECT_EQ(member(unnamed, "referrer_name"), R"("-")");
  EXPECT_EQ(member(unnamed, "patient_name"), R"("Alpha")");
}

TEST(TariffReads, TheCommissionWindowIsInclusiveAndReadByTheDatabase) {
  TariffReadClinic c;
  auto token = c.token();
  auto first = c.referred("2024-05-01T00:00:00Z");
  // This visit falls exactly on the `to` of the query below and must be inside; the June visit,
  // one millisecond later, must be outside.
  auto last = c.referred("2024-05-31T23:59:59.999Z");
  auto june = c.referred("2024-06-01T00:00:00Z");
  DeskServer desk;
  auto may = data_of(desk.query(
      tariff_query(
          {{"tariff_query", "commissions"}, {"from", "2024-05-01T00:00:00Z"}, {"to", "2024-05-31T23:59:59.999Z"}}),
      token));
  EXPECT_NE(entry_for(may, first), nullptr);
  EXPECT_NE(entry_for(may, last), nullptr);
  EXPECT_EQ(entry_for(may, june), nullptr);
  // A `from` that is no time gets as far as the database, so the failure is an internal error with
  // no detail, not a refusal of the input.
  EXPECT_EQ(said(desk.query(tariff_query({{"tariff_query", "commissions"}, {"from", "not a time"}}), token)),
            R"(500 {"code":"Internal","detail":null})");
}

TEST(TariffReads, ReferrersCountVisitsSinceAMomentAndAreOwedWhatIsUnpaid) {
  TariffReadClinic c;
  auto token = c.token();
  // The facility and the doctor share a name on purpose: it shows that the list mixes both kinds
  // by name, and that the typed "Sunrise Clinic" below is credited to neither.
  auto facility = c.facility("sunrise clinic", true, "1 Broad St");
  auto doctor = c.doctor("Sunrise Clinic", facility);
  auto idle = c.doctor("Zed", "", false);
  // A null flag must be read as active, as the last expected row shows.
  c.run("update public.referring_doctors set is_active = null where id = $1::uuid", idle);
  // `since` limits the count but not the debt. The doctor's visits of 1 and 10 May make 2
  // referrals, and the unpaid 10 + 20 make 3000 owed, with April's 20 included and the paid 40
  // left out. The doctor's visits do not count for the doctor's facility, which has only its own
  // visit of 5.
  c.referred("2024-05-01T00:00:00Z", "10", "", doctor);
  c.referred("2024-04-30T23:59:59.999Z", "20", "pending", doctor);
  c.referred("2024-05-10T00:00:00Z", "40", "paid", doctor);
  c.referred("2024-05-10T00:00:00Z", "5", "", "", facility);
  c.referred("2024-05-10T00:00:00Z", "7", "", "", "", "Sunrise Clinic");  // typed: nobody's

  DeskServer desk;
  auto answered = desk.query(tariff_query({{"tariff_query", "referrers"}, {"since", "2024-05-01"}}), token);
  EXPECT_EQ(answered.body,
            R"({"answer":"tariff","tariff":{"tariff_answer":"referrers","data":{"rows":[)"
            R"({"id":")" +
                doctor + R"(","kind":"doctor","name":"Sunrise Clinic","facility_id":")" + facility +
                R"(","facility_name":"Sunrise Clinic","phone":null,"email":null,"address":null,"is_active":true,)"
                R"("referrals":2,"owed":3000},)"
                R"({"id":")" +
                facility +
                R"(","kind":"facility","name":"Sunrise Clinic","facility_id":null,)"
                R"("facility_name":null,"phone":null,"email":null,"address":"1 Broad St","is_active":true,)"
                R"("referrals":1,"owed":500},)"
                R"({"id":")" +
                idle +
                R"(","kind":"doctor","name":"Zed","facility_id":null,"facility_name":null,)"
                R"("phone":null,"email":null,"address":null,"is_active":true,"referrals":0,"owed":0}],)"
                R"("clinic_name":"Sunrise Diagnostics"}}})");
}

TEST(TariffReads, TheLatestReferrerConsentDecides) {
  TariffReadClinic c;
  auto token = c.token();
  // Each call adds a row and changes none, so the history grows and the row with the latest
  // recorded_at has to decide. The calls below use ever shorter intervals to keep that order.
  auto consent = [&](std::string_view status, std::string_view ago) {
    c.run(
        "insert into public.messaging_consents (id, organization_id, phone, category, status, subject_type,"
        " wording_version, channel, recorded_at)"
        " values (gen_random_uuid(), $1, public.wa_id_of('08031234567'), 'referrer', $2, 'referrer', 'v1', "
        "'referrer_form',"
        " now() - $3::interval)",
        sdb::uuid(c.org()), std::string(status), std::string(ago));
  };
  DeskServer desk;
  auto granted = [&](std::string_view phone) {
    return desk.query(tariff_query({{"tariff_query", "referrer_consent"}, {"phone", phone}}), token).body;
  };
  constexpr std::string_view kTrue = R"({"answer":"tariff","tariff":{"tariff_answer":"consent","granted":true}})";
  constexpr std::string_view kFalse = R"({"answer":"tariff","tariff":{"tariff_answer":"consent","granted":false}})";
  EXPECT_EQ(granted("08031234567"), kFalse);
  consent("granted", "2 hours");
  // The number is stored in one form, so spaces or a +234 prefix in the question must find the
  // same rows.
  EXPECT_EQ(granted("0803 123 4567"), kTrue);
  consent("withdrawn", "1 hour");
  EXPECT_EQ(granted("08031234567"), kFalse);
  consent("granted", "1 minute");
  EXPECT_EQ(granted("+2348031234567"), kTrue);
  // Text that is no phone number is answered as not granted, although the latest stored consent is
  // a grant.
  EXPECT_EQ(granted("not a phone"), kFalse);
}

TEST(TariffReads, TheCatalogueReadsStoredTestsAndPricesLeniently) {
  TariffReadClinic c;
  auto token = c.token();
  // The parameters are stored as a JSON string that itself holds an array, and must still come
  // back as an array, with the missing unit and range as "". The number 3 among the investigation
  // ids is dropped, and the inactive test is listed all the same.
  c.run(
      "insert into public.custom_tests (id, organization_id, name, department, category, specimen, parameters,"
      " kind, investigation_ids, is_active)"
      " values ('PKG', $1, 'Package', 'lab', 'Packages', '', '\"[{\\\"name\\\":\\\"Hb\\\"}]\"'::jsonb, 'package',"
      " '[\"a\", 3, \"b\"]'::jsonb, false)",
      sdb::uuid(c.org()));
  // 1234.565 naira is 123456.5 hundredths and comes back as 123457. The null commission type reads
  // as percentage, and the value is scaled like money, 12.5 to 1250. The cost and bonus columns
  // left out here come back as 0 and "none".
  c.run(
      "insert into public.test_prices (organization_id, test_id, test_name, price, commission_type,"
      " commission_value) values ($1, 'PKG', 'Package', 1234.565, null, 12.5)",
      sdb::uuid(c.org()));
  DeskServer desk;
  EXPECT_EQ(
      desk.query(tariff_query({{"tariff_query", "catalogue"}}), token).body,
      R"({"answer":"tariff","tariff":{"tariff_answer":"catalogue","data":{"custom":[{"id":"PKG","name":"Package","department":"lab","category":"Packages","specimen":"",)"
      R"("parameters":[{"name":"Hb","unit":"","range":""}],"kind":"package","investigation_ids":["a","b"],)"
      R"("is_active":false}],)"
      R"("prices":[{"test_id":"PKG","test_name":"Package","price":123457,"commission_type":"percentage",)"
      R"("commission_value":1250,"average_cost":0,"staff_bonus_type":"none","staff_bonus_value":0}]}}})");
}

}  // namespace
}  // namespace zizo::server::desk
