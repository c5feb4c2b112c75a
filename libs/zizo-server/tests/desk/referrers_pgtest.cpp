// The desk family over HTTP: the registration slip, referrers added on the
// spot and the numbered copies of a receipt, with two desks printing at once.

#include "clinic_rows.hpp"
#include "records_clinic.hpp"
#include "rows_held.hpp"
#include "said.hpp"

#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Wraps the inner object in the envelope the command endpoint reads; the outer "command" key names
// the family and the "desk_command" key inside picks the action.
std::string desk_command(json::Object desk) {
  return json::to_json(json::Value(json::Object{{"command", "desk"}, {"desk", std::move(desk)}}));
}
// The visit id arrives as text from the database and must go out as a JSON number, so it is parsed
// with std::stoll, which throws on text that is not a number. Leaving the reason out sends an
// explicit null.
std::string print(const std::string& visit, json::Value reason = nullptr) {
  return desk_command(
      {{"desk_command", "record_receipt_print"}, {"visit_id", std::stoll(visit)}, {"reason", std::move(reason)}});
}
// Doubled braces are fmt escapes, so copy(2) ends in "copy_number":2 followed by two closing
// braces.
std::string copy(int number) {
  return fmt::format(R"({{"reply":"desk","desk":{{"desk_reply":"print_recorded","copy_number":{}}}}})", number);
}
// The read-side twin of desk_command: here the envelope keys are "query" and "desk_query", and the
// text goes to desk.query, not desk.command.
std::string slip(const std::string& visit) {
  return json::to_json(json::Value(json::Object{
      {"query", "desk"}, {"desk", json::Object{{"desk_query", "slip"}, {"visit_id", std::stoll(visit)}}}}));
}

// A payment of the visit recorded `ago` before now; returns its id.
std::string payment(RecordsClinic& c, const std::string& visit, std::string_view receipt, std::string_view ago,
                    std::string_view reverses = "") {
  // The amount is fixed at 1000 naira, which the slip reports as 100000 kobo. Both timestamps come
  // from the same now() minus `ago`, so received and created order agree. An empty `reverses` has
  // to reach the database as null, because an empty string cannot be cast to uuid.
  return DeskDb::shared().value(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, receipt_number, stage,"
      " received_at, created_at, reverses_id) values (gen_random_uuid(), $1, $2::bigint, 1000, 'cash', $3,"
      " 'registration', now() - $4::interval, now() - $4::interval, $5::uuid) returning id",
      sdb::uuid(c.org), visit, text_or_null(receipt), std::string(ago), text_or_null(reverses));
}

TEST(DeskSlip, AnotherClinicsVisitIsNotAllowed) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  // The visit exists, so the 403 comes from it belonging to another clinic than the token. The
  // print command answers the same situation differently, with 422 UnknownVisit.
  EXPECT_EQ(said(desk.query(slip(other.visit()), desk_token(c.reception))),
            said(403, R"({"code":"NotAllowed","detail":null})"));
}

TEST(DeskSlip, TheVisitItsTestsAndTenders) {
  DeskServer desk;
  RecordsClinic c;
  // The offset and the short fraction are deliberate input: 09:30:00.25+01:00 must come back in
  // UTC with three decimals, as 08:30:00.250Z.
  auto visit = c.visit({.net = "3000", .paid = "1000", .registered_at = "2026-03-01T09:30:00.25+01:00"});
  // 1234.565 naira is 123456.5 kobo, and the slip must show a subtotal of 123457, the half rounded
  // up. The discount value is set while the type stays "none", so the slip has to report "12.5"
  // beside a discount of 0.
  c.value(("update public.patients set discount_value = 12.5, total_amount = 1234.565 where id = " + visit +
           " and $1 is not null")
              .c_str());
  // One parameter fills both test_id and test_name, and the price of 100.5 naira comes back as
  // 10050 kobo. A failed insert is reported with the database's message, and the test carries on.
  auto test = [&](std::string_view id, std::string_view specimen, std::string_view package, std::string_view created) {
    auto made = DeskDb::shared().sql(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, specimen, package_id,"
        " price, created_at, department) values ($1::bigint, $2, $3, $3, $4, $5, 100.5, now() - $6::interval, 'lab')",
        visit, sdb::uuid(c.org), std::string(id), text_or_null(specimen), text_or_null(package), std::string(created));
    EXPECT_TRUE(made) << made.error().message;
  };
  // The newer test is inserted first, so insertion order is the reverse of the order expected on
  // the slip. The package id becomes that line's key.
  test("own-a", " ", "pkg-1", "1 minute");
  test("no-such-test", "", "", "1 hour");
  // The second payment reverses the first but carries the same positive amount. If it were
  // counted, cash would no longer be a single tender of 100000.
  auto first = payment(c, visit, "S/1", "2 hours");
  payment(c, visit, "S/2", "1 hour", first);

  auto answered = desk.query(slip(visit), desk_token(c.reception));
  ASSERT_EQ(answered.status, 200) << answered.body;
  auto& body = answered.body;
  EXPECT_NE(body.find(fmt::format(R"({{"answer":"desk","desk":{{"desk_answer":"slip","slip":{{"visit_id":{},)"
                                  R"("slip_number":"S-{}","mrn":null,"first_name":"Ada","middle_name":null,)"
                                  R"("surname":"Obi","age":"34y","sex":"Female","phone":"08031234567",)"
                                  R"("registered_at":"2026-03-01T08:30:00.250Z","subtotal":123457,"discount":0,)"
                                  R"("net":300000,"paid":100000,"discount_type":"none","discount_value":"12.5",)",
                                  visit, visit)),
            std::string::npos)
      << body;
  // Oldest first; a blank specimen kept as stored; the reversal row left out.
  EXPECT_NE(body.find(R"("test_name":"no-such-test","department":"lab","specimen":"","package_name":null,)"
                      R"("price":10050},{"key":"pkg-1","test_name":"own-a","department":"lab","specimen":" ",)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("tenders":[{"method":"cash","amount":100000}],"clinic":{"name":"Ostrel Diagnostics",)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("whatsapp_number":null}}})"), std::string::npos) << body;
}

TEST(DeskReferrers, ADoctorOrAFacilityAddedOnTheSpot) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto token = desk_token(c.reception);
  // A real facility of the other clinic: its id is well formed and present in the table, so only
  // the check on the owning clinic can refuse it.
  auto theirs = DeskDb::shared().value(
      "insert into public.referring_facilities (organization_id, name) values ($1, 'Far') returning id",
      sdb::uuid(other.org));
  // A name of blanks counts as empty. A foreign facility and an id that is no uuid get the same
  // message, so malformed input must be caught before it turns into a database error.
  const std::pair<std::string, std::string> refusals[] = {
      {desk_command({{"desk_command", "add_doctor"}, {"name", " \t "}}), "Name is required"},
      {desk_command({{"desk_command", "add_facility"}, {"name", ""}}), "Facility name is required"},
      {desk_command({{"desk_command", "add_doctor"}, {"name", "Dr X"}, {"facility_id", theirs}}),
       "That referring facility is no longer on the list."},
      {desk_command({{"desk_command", "add_doctor"}, {"name", "Dr X"}, {"facility_id", "not-a-uuid"}}),
       "That referring facility is no longer on the list."},
  };
  for (const auto& [body, detail] : refusals)
    EXPECT_EQ(said(desk.command(body, token)),
              said(422, json::to_json(json::Value(json::Object{{"code", "FormIncomplete"}, {"detail", detail}}))))
        << body;

  auto facility = desk.command(
      desk_command({{"desk_command", "add_facility"}, {"name", "  st  luke  clinic "}, {"address", ""}}), token);
  ASSERT_EQ(facility.status, 200) << facility.body;
  // Looking the id up by clinic alone relies on the refused commands above having added no
  // facility to this clinic.
  auto facility_id = c.value("select id from public.referring_facilities where organization_id = $1");
  EXPECT_EQ(facility.body, fmt::format(R"({{"reply":"desk","desk":{{"desk_reply":"facility","facility":{{"id":"{}",)"
                                       R"("name":"St Luke Clinic","address":null}}}}}})",
                                       facility_id));
  auto doctor = desk.command(
      desk_command(
          {{"desk_command", "add_doctor"}, {"name", " ada  eze"}, {"phone", "  "}, {"facility_id", facility_id}}),
      token);
  ASSERT_EQ(doctor.status, 200) << doctor.body;
  EXPECT_EQ(doctor.body,
            fmt::format(R"({{"reply":"desk","desk":{{"desk_reply":"doctor","doctor":{{"id":"{}",)"
                        R"("name":"Ada Eze","facility_id":"{}","facility_name":"St Luke Clinic"}}}}}})",
                        c.value("select id from public.referring_doctors where organization_id = $1"), facility_id));
  // The reply shows "Ada Eze", yet the stored name is only trimmed and keeps its double space and
  // lower case. The blank phone is stored as null; coalesce makes that visible, since concat_ws
  // skips nulls.
  EXPECT_EQ(c.value("select concat_ws('|', name, coalesce(phone, '<null>'), is_active) from public.referring_doctors"
                    " where organization_id = $1"),
            "ada  eze|<null>|t");
  // No clinic filter here, so a refused doctor written under either clinic would be noticed.
  EXPECT_EQ(c.value("select count(*) from public.referring_doctors where name = 'Dr X'"), "0");
}

TEST(DeskReceiptPrints, CopiesAreNumberedAndOnlyAReprintKeepsItsReason) {
  DeskServer desk;
  RecordsClinic c;
  auto token = desk_token(c.reception);
  auto unpaid = c.visit();
  // A visit without payment rows has nothing to attach a print to: it answers copy 1 and stores no
  // row.
  EXPECT_EQ(said(desk.command(print(unpaid, "why"), token)), said(200, copy(1)));
  EXPECT_EQ(c.value("select count(*) from public.receipt_prints where organization_id = $1"), "0");

  auto visit = c.visit();
  payment(c, visit, "S/1", "2 hours");
  // The latest payment has no receipt number, so the prints must attach to it and not to S/1, with
  // the visit id standing in as the receipt number.
  auto latest = payment(c, visit, "", "1 hour");
  EXPECT_EQ(said(desk.command(print(visit, "first"), token)), said(200, copy(1)));
  // Copy 1 drops its reason "first", copy 2 keeps " lost " trimmed to "lost", and copy 3 has none
  // to keep.
  EXPECT_EQ(said(desk.command(print(visit, " lost "), token)), said(200, copy(2)));
  EXPECT_EQ(said(desk.command(print(visit), token)), said(200, copy(3)));
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', visit_payment_id, receipt_number, copy_number,"
                    " coalesce(reason, '<null>'), printed_by_profile_id, printed_by_name), ',' order by copy_number)"
                    " from public.receipt_prints where organization_id = $1"),
            fmt::format("{0}|{1}|1|<null>|{2}|Tunde Bello,{0}|{1}|2|lost|{2}|Tunde Bello,"
                        "{0}|{1}|3|<null>|{2}|Tunde Bello",
                        latest, visit, c.reception));
}

// Another clinic's visit cannot be told from one that does not exist: no
// copy is numbered for it, paid or not, and nothing is written.
TEST(DeskReceiptPrints, AnotherClinicsVisitIsUnknown) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  // Within one's own clinic, unpaid and paid visits take different paths, one storing nothing and
  // one storing a print, so both are tried here.
  auto unpaid = other.visit();
  auto paid = other.visit();
  payment(other, paid, "S/9", "1 hour");
  for (const auto& visit : {unpaid, paid, std::string("999999999999")})
    EXPECT_EQ(said(desk.command(print(visit, "why"), desk_token(c.reception))),
              said(422, R"({"code":"UnknownVisit","detail":null})"))
        << visit;
  EXPECT_EQ(other.value("select count(*) from public.receipt_prints where organization_id = $1"), "0");
}

TEST(DeskReceiptPrints, TwoDesksPrintingAtOnceGetTwoCopyNumbers) {
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit();
  auto paid = payment(c, visit, "S/1", "1 hour");
  // Copy numbers count up per payment, so two prints reading the same last number would both
  // become 1. The "for update" lock on the payment row makes the commands contend for that row.
  auto both =
      commands_at_once(desk, RowsHeld("select id from public.visit_payments where id = $1::uuid for update", paid),
                       {print(visit, "a"), print(visit, "b")}, desk_token(c.reception));
  EXPECT_EQ(both[0].status, 200);
  EXPECT_EQ(both[1].status, 200);
  // Which desk gets which number is left open; only the set 1 and 2 is fixed.
  EXPECT_EQ(c.value("select string_agg(copy_number::text, ',' order by copy_number) from public.receipt_prints"
                    " where organization_id = $1"),
            "1,2");
}

}  // namespace
}  // namespace zizo::server::desk
