// The management reports: the reconciliation over HTTP on loopback (its window
// comes from the request), the performance report counted from a fixed
// instant, and the commission ageing with its five referrer rules.

#include "insight_clinic.hpp"
#include "said.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/desk/insight.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using api::json::to_json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed instant makes the expected numbers exact and the window edges testable to the
// millisecond. It can be used where the read takes its window or its clock from the caller; a read
// that uses the server's clock would drift away from it.
constexpr std::int64_t kReportsNow = 1'760'000'000'000;
// The year is 365 days counted back from the request, not a calendar year. Its first instant is
// inside the window, as the tests below show with rows at kYearStart and just before it.
constexpr std::int64_t kYearStart = kReportsNow - 365 * kDayMs;

std::string reconciliation(std::int64_t from_ms, std::int64_t to_ms) {
  return fmt::format(R"({{"query":"insight","insight":{{"insight_query":"reconciliation","from_ms":{},"to_ms":{}}}}})",
                     from_ms, to_ms);
}

// Wraps the totals in the full reply and closes both outer objects, so callers pass only the inner
// object.
std::string totals(std::string_view inner) {
  return R"({"answer":"insight","insight":{"insight_answer":"reconciliation","totals":)" + std::string(inner) + "}}";
}

// A window without payments gives empty lists, but the drawer is still there with zeros.
constexpr std::string_view kNothing =
    R"({"methods":[],"cashiers":[],"drawer":{"received":0,"refunded":0,"expected":0,"count":0},"total":0})";

// Every test starts with one visit for its payments to hang on. The visit's own date plays no part
// in the window, which goes by when a payment was received.
class InsightReconciliation : public ::testing::Test {
 protected:
  std::string answered(std::int64_t from_ms, std::int64_t to_ms) {
    auto answer = desk.query(reconciliation(from_ms, to_ms), desk_token(clinic.admin));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  InsightClinic clinic;
  DeskServer desk;
  // Members are initialized in the order they are declared, and this one calls clinic, so it must
  // stay below it.
  std::string visit = clinic.visit(InsightVisit{.slip = "R1", .at = kReportsNow - kDayMs});
};

TEST_F(InsightReconciliation, SumsByMethodWithTheCashDrawer) {
  // The other clinic's 99 falls in the same window and must not show up in any sum.
  InsightClinic other("Other");
  other.payment(other.visit(InsightVisit{.slip = "X", .at = kReportsNow - kDayMs}),
                {.amount = "99", .at = kReportsNow - 5});
  clinic.payment(visit, {.amount = "10.00", .method = "transfer", .at = kReportsNow - 3});
  clinic.payment(visit, {.amount = "5.00", .at = kReportsNow - 2});
  clinic.payment(visit, {.amount = "2.00", .at = kReportsNow - 1});
  // Cash is 5.00 + 2.00, so 700 kobo in two payments, and the transfer is 1000. Cash is listed
  // first although the transfer came earlier and is larger. The drawer holds cash alone, while the
  // total of 1700 takes in both methods. With no cashier given, all three payments fall under "Not
  // recorded".
  EXPECT_EQ(answered(kReportsNow - 10, kReportsNow),
            totals(R"({"methods":[{"method":"cash","label":"Cash","count":2,"amount":700},)"
                   R"({"method":"transfer","label":"Bank transfer","count":1,"amount":1000}],)"
                   R"("cashiers":[{"profile_id":null,"name":"Not recorded","count":3,"amount":1700}],)"
                   R"("drawer":{"received":700,"refunded":0,"expected":700,"count":2},"total":1700})"));
}

// The cash payments are 5, 0 and -2: received counts 500, refunded shows 200 as a positive number,
// and 300 is expected. The zero adds nothing but is counted, which makes three. The pos payment
// stays out of the drawer and brings the total to 300 + 4000 = 4300.
TEST_F(InsightReconciliation, CountsRefundsAndZerosInTheDrawer) {
  clinic.payment(visit, {.amount = "5.00", .at = kReportsNow - 3});
  clinic.payment(visit, {.amount = "0", .at = kReportsNow - 2});
  clinic.payment(visit, {.amount = "-2.00", .at = kReportsNow - 1});
  clinic.payment(visit, {.amount = "40.00", .method = "pos", .at = kReportsNow - 1});
  EXPECT_THAT(answered(kReportsNow - 10, kReportsNow),
              HasSubstr(R"("drawer":{"received":500,"refunded":200,"expected":300,"count":3},"total":4300})"));
}

// The start is inside the window, the end is not; a window of one
// millisecond is a window.
TEST_F(InsightReconciliation, TakesTheStartAndLeavesTheEnd) {
  // Amounts of 1, 2 and 4 give each combination its own sum, so the total tells which payments
  // were inside. The first window ends on the 4 and holds 1 + 2, the second starts one millisecond
  // after the 1 and holds 2 + 4. The last ends on the 2 and holds nothing.
  clinic.payment(visit, {.amount = "1", .at = kReportsNow - 100});
  clinic.payment(visit, {.amount = "2", .at = kReportsNow - 1});
  clinic.payment(visit, {.amount = "4", .at = kReportsNow});
  EXPECT_THAT(answered(kReportsNow - 100, kReportsNow), HasSubstr(R"("total":300})"));
  EXPECT_THAT(answered(kReportsNow - 99, kReportsNow + 1), HasSubstr(R"("total":600})"));
  EXPECT_THAT(answered(kReportsNow, kReportsNow + 1), HasSubstr(R"("total":400})"));
  EXPECT_EQ(answered(kReportsNow - 99, kReportsNow - 1), totals(kNothing));
}

TEST_F(InsightReconciliation, OrdersTheCashiersByAmountThenName) {
  auto& db = clinic.db();
  auto zed = db.person(clinic.org, "reception", "Zed");
  auto amy = db.person(clinic.org, "reception", "Amy");
  auto unnamed = db.person(clinic.org, "reception", "Unnamed");
  auto late = db.person(clinic.org, "reception", "Late");
  // Names come from the payment and not from the profile. Amy and Zed tie at 300 and are ordered
  // by the tidied name, although Zed paid in first.
  clinic.payment(visit, {.amount = "3", .at = kReportsNow - 9, .received_by = zed, .received_by_name = "zed"});
  clinic.payment(visit, {.amount = "3", .at = kReportsNow - 8, .received_by = amy, .received_by_name = "AMY  OKAFOR"});
  // A cashier with an id but no name on any payment is shown by the id, not by the profile's name
  // "Unnamed".
  clinic.payment(visit, {.amount = "5", .at = kReportsNow - 7, .received_by = unnamed});
  // Late's two payments are grouped by profile id into 200. The blank name is passed over and the
  // name on the other payment is used, tidied to "Tunde Bello".
  clinic.payment(visit, {.amount = "1", .at = kReportsNow - 6, .received_by = late, .received_by_name = "   "});
  clinic.payment(visit, {.amount = "1", .at = kReportsNow - 5, .received_by = late, .received_by_name = "tunde bello"});
  clinic.payment(visit, {.amount = "1", .at = kReportsNow - 4});
  EXPECT_THAT(answered(kReportsNow - 10, kReportsNow),
              HasSubstr(fmt::format(R"("cashiers":[{{"profile_id":"{0}","name":"{0}","count":1,"amount":500}},)"
                                    R"({{"profile_id":"{1}","name":"Amy Okafor","count":1,"amount":300}},)"
                                    R"({{"profile_id":"{2}","name":"Zed","count":1,"amount":300}},)"
                                    R"({{"profile_id":"{3}","name":"Tunde Bello","count":2,"amount":200}},)"
                                    R"({{"profile_id":null,"name":"Not recorded","count":1,"amount":100}}],)",
                                    unnamed, amy, zed, late)));
}

TEST_F(InsightReconciliation, RefusesAWindowThatEndsBeforeItStarts) {
  clinic.payment(visit, {.amount = "1", .at = kReportsNow});
  // An empty window is refused like a reversed one, even though a payment sits exactly on its
  // start.
  for (auto [from, to] : {std::pair{kReportsNow, kReportsNow}, std::pair{kReportsNow, kReportsNow - 1}}) {
    auto answer = desk.query(reconciliation(from, to), desk_token(clinic.admin));
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"code":"Internal","detail":"the window ends before it starts"})");
  }
  // The bounds must be whole numbers, so 1.5 is rejected while the request is being read. Only the
  // start of the message is compared, because the rest is the parser's wording.
  auto fraction =
      desk.query(R"({"query":"insight","insight":{"insight_query":"reconciliation","from_ms":1.5,"to_ms":2}})",
                 desk_token(clinic.admin));
  EXPECT_EQ(fraction.status, 500);
  EXPECT_THAT(fraction.body, StartsWith(R"({"code":"Internal","detail":"invalid type: floating point)"));
}

// An instant beyond the calendar, or beyond what the database reads, ends the
// read on the statement: Internal, logged, without its text.
TEST_F(InsightReconciliation, AWindowBeyondTheCalendarIsInternal) {
  testing::LogCapture log;
  constexpr std::int64_t kYear12000 = 316'592'000'000'000;
  // In all three pairs the start lies before the end, so the check for a reversed window lets them
  // pass and the failure has to come later, in the read.
  for (auto [from, to] :
       {std::pair{INT64_MIN, kReportsNow}, std::pair{kReportsNow, INT64_MAX}, std::pair{kReportsNow, kYear12000}}) {
    auto answer = desk.query(reconciliation(from, to), desk_token(clinic.admin));
    EXPECT_EQ(answer.status, 500) << from << " " << to;
    EXPECT_EQ(answer.body, kInternal);
  }
  // One log line for each of the three failed reads; the answers themselves stay generic.
  EXPECT_EQ(log.count("zizo_server::desk: desk: "), 3) << log.text();
}

using api::desk::insight::AgeEntry;
using api::desk::insight::insight_answer::Performance;

// Calls the read directly in a transaction of the administrator, without HTTP, because only there
// can the clock be passed in. On failure it records the error and returns an empty report, so the
// caller's comparisons fail too but nothing is dereferenced.
Performance performance(InsightClinic& clinic, std::int64_t now = kReportsNow) {
  auto tx = clinic.as(clinic.admin);
  auto read = insight::read_insight_reports(tx, now);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().debug());
  return read ? std::move(*read) : Performance{};
}

// For lists whose order is not under test. The rows are taken by value, so the caller's list keeps
// its order. The keys must differ from row to row, as std::sort may place equal ones either way.
template <class Row, class Key>
std::string sorted_json(std::vector<Row> rows, Key key) {
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  return to_json(rows);
}

TEST(InsightPerformance, AnAdministratorGetsTheReportOverHttp) {
  InsightClinic clinic;
  DeskServer desk;
  auto answer =
      desk.query(R"({"query":"insight","insight":{"insight_query":"performance"}})", desk_token(clinic.admin));
  EXPECT_EQ(answer.status, 200);
  // The clinic has staff but no tests or money, so the five lists are empty. The staff ids change
  // from run to run, so the comparison stops at the first id and the end of the body is matched
  // separately.
  EXPECT_THAT(
      answer.body,
      StartsWith(R"({"answer":"insight","insight":{"insight_answer":"performance","data":{"completed_tests":[],)"
                 R"("ledger_transactions":[],"external_charges":[],"patient_billing":[],"visit_payments":[]},)"
                 R"("staff":[{"id":")"));
  EXPECT_THAT(answer.body, HasSubstr(R"("clinic":{"name":"Clinic","letterhead_line2":null,"address":null,)"
                                     R"("phone":null,"email":null,"letterhead_html":null}}})"));
}

// What counts is when a test was completed, not when its visit was registered: the visit here lies
// a day before the window, and two of its tests are still reported.
TEST(InsightPerformance, ReadsTheTestsCompletedInTheYearBeforeTheRequest) {
  InsightClinic clinic;
  auto visit =
      clinic.visit(InsightVisit{.slip = "P1", .at = kYearStart - kDayMs, .total_amount = "750", .paid_amount = "0"});
  ASSERT_TRUE(clinic.db().sql("update public.patients set discount_amount = 75 where id = $1::bigint", visit));
  // A sits on the first instant of the window and is in, B is a second too early, C has an instant
  // inside but is not completed, and D was completed one millisecond before the request.
  clinic.test(visit, InsightTest{.name = "A", .status = "completed", .completed_at = kYearStart});
  clinic.test(visit, InsightTest{.name = "B", .status = "completed", .completed_at = kYearStart - 1000});
  clinic.test(visit, InsightTest{.name = "C", .status = "in_progress", .completed_at = kReportsNow - kDayMs});
  clinic.test(visit, InsightTest{.name = "D",
                                 .status = "completed",
                                 .completed_at = kReportsNow - 1,
                                 .price = std::nullopt,
                                 .commission_type = "percentage",
                                 .commission_value = "10",
                                 .commission_amount = std::nullopt});
  // Fills the columns that test() does not set. The clinic's id is part of the condition because
  // other clinics in the shared database may have a test of the same name.
  ASSERT_TRUE(clinic.db().sql(
      "update public.patient_tests set completed_by = 'Ngozi Eze', completed_by_profile_id = $1, average_cost = 12.5,"
      " staff_bonus_amount = 1.005 where test_name = 'D' and organization_id = $2",
      sdb::uuid(clinic.admin), sdb::uuid(clinic.org)));

  auto report = performance(clinic);
  auto tests = report.data.completed_tests;
  std::sort(tests.begin(), tests.end(), [](const auto& a, const auto& b) { return a.test_name < b.test_name; });
  // A null price reads as 0, but a null commission_amount stays null, so a missing commission
  // remains distinct from a zero one. Percentages are hundredths like money: 10 becomes 1000. The
  // bonus of 1.005 is 100.5 kobo and rounds up to 101. The visit's instant stands in
  // patient_created_at of both tests.
  EXPECT_EQ(to_json(tests),
            fmt::format(R"([{{"test_name":"A","completed_at":{0},"completed_by":null,"completed_by_profile_id":null,)"
                        R"("patient_created_at":{1},"department":"lab","price":0,"commission_amount":0,)"
                        R"("commission_type":"none","commission_value":0,"average_cost":0,"staff_bonus_amount":0,)"
                        R"("patient_total_amount":75000,"patient_discount_amount":7500}},)"
                        R"({{"test_name":"D","completed_at":{2},"completed_by":"Ngozi Eze","completed_by_profile_id":)"
                        R"("{3}","patient_created_at":{1},"department":"lab","price":0,"commission_amount":null,)"
                        R"("commission_type":"percentage","commission_value":1000,"average_cost":1250,)"
                        R"("staff_bonus_amount":101,"patient_total_amount":75000,"patient_discount_amount":7500}}])",
                        kYearStart, kYearStart - kDayMs, kReportsNow - 1, clinic.admin));
}

TEST(InsightPerformance, ReadsTheMoneyOfTheYearAndTheStaffWithTheirPlans) {
  InsightClinic clinic;
  auto& db = clinic.db();
  // With no net amount the bill falls back on the total, 5000.50 or 500050 kobo. B2 has both and
  // its net of 100 wins over the total of 200. B2 lies on the first instant of the window and B3
  // one millisecond before it, so B3 is missing from the answer.
  auto billed = clinic.visit(InsightVisit{.slip = "B1",
                                          .at = kReportsNow - kDayMs,
                                          .net_amount = std::nullopt,
                                          .total_amount = "5000.50",
                                          .paid_amount = "20"});
  clinic.visit(InsightVisit{.slip = "B2", .at = kYearStart, .net_amount = "100", .total_amount = "200"});
  clinic.visit(InsightVisit{.slip = "B3", .at = kYearStart - 1, .net_amount = "1"});
  // One statement, so that the new account's id can feed the ledger rows. PostgreSQL runs an
  // inserting WITH part to its end even when the main query never reads it, so the ledger is
  // filled although only the charges follow. Of the three ledger rows the report keeps the deposit
  // of 50: the charge has no creator and the third row is a millisecond too old. Of the two
  // external charges the one without a creator is left out.
  ASSERT_TRUE(db.sql(
      "with account as (insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)"
      " values (gen_random_uuid(), $1, 'Family', $2::bigint, 'family') returning id),"
      " ledger as (insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type,"
      "   amount, description, created_by, created_at)"
      " select gen_random_uuid(), $1, account.id, k.type, k.amount, 'x', k.created_by,"
      "        timestamptz 'epoch' + k.at * interval '1 millisecond'"
      "   from account, (values ('deposit', 50, 'Ngozi Eze', $3::bigint), ('charge', -2, null, $3::bigint),"
      "                         ('deposit', 1, 'Old', $4::bigint)) k(type, amount, created_by, at))"
      " insert into public.external_department_charges (id, organization_id, patient_id, department,"
      "   receipt_number, amount, payment_method, created_by, created_at)"
      " select gen_random_uuid(), $1, $2::bigint, 'lab', 'R' || k.n, k.amount, 'cash', k.created_by,"
      "        timestamptz 'epoch' + $3 * interval '1 millisecond'"
      "   from (values (1, 75, 'Tunde'), (2, 3, null)) k(n, amount, created_by)",
      sdb::uuid(clinic.org), billed, kReportsNow - kDayMs, kYearStart - 1));
  clinic.payment(billed, {.amount = "20",
                          .method = "pos",
                          .at = kReportsNow - 5,
                          .received_by = clinic.reception,
                          .received_by_name = "Tunde Bello"});
  // A refund on the very first instant is kept with its sign, as -100, while the 9 one millisecond
  // earlier is dropped.
  clinic.payment(billed, {.amount = "-1", .at = kYearStart});
  clinic.payment(billed, {.amount = "9", .at = kYearStart - 1});
  // Shouted letters and extra spaces are tidied to "Ngozi Eze" in the report, and the empty name
  // of the next member becomes null.
  auto shouting = db.person(clinic.org, "lab", "  NGOZI   EZE ");
  auto nameless = db.person(clinic.org, "radiology", "");
  ASSERT_TRUE(
      db.sql("update public.profiles set performance_commission_type = 'percentage',"
             " performance_commission_value = 12.5, signature_url = 'data:image/png;base64,x',"
             " first_name = 'Ngozi', surname = 'Eze' where id = $1",
             sdb::uuid(shouting)));
  // An empty signature_url counts as having no signature, the same as a null one.
  ASSERT_TRUE(db.sql("update public.profiles set signature_url = '' where id = $1", sdb::uuid(nameless)));
  // The case has no else, so this also clears the address of every other member of the clinic; the
  // expected staff rows rely on those nulls.
  ASSERT_TRUE(
      db.sql("update public.profiles set email = case when id = $2 then 'ngozi@example.ng' end"
             " where organization_id = $1",
             sdb::uuid(clinic.org), sdb::uuid(shouting)));
  ASSERT_TRUE(db.sql("update public.organizations set letterhead_line2 = 'RC 123456', phone = '0803' where id = $1",
                     sdb::uuid(clinic.org)));

  auto report = performance(clinic);
  auto& data = report.data;
  EXPECT_EQ(to_json(data.ledger_transactions),
            fmt::format(R"([{{"created_at":{},"created_by":"Ngozi Eze","kind":"deposit","amount":5000}}])",
                        kReportsNow - kDayMs));
  EXPECT_EQ(to_json(data.external_charges),
            fmt::format(R"([{{"created_at":{},"created_by":"Tunde","amount":7500}}])", kReportsNow - kDayMs));
  EXPECT_EQ(sorted_json(data.patient_billing, [](const auto& b) { return b.created_at; }),
            fmt::format(R"([{{"created_at":{},"billed":10000,"paid_amount":0}},)"
                        R"({{"created_at":{},"billed":500050,"paid_amount":2000}}])",
                        kYearStart, kReportsNow - kDayMs));
  // Compared without sorting, unlike the billing above, so the order is part of the test: the
  // earliest payment comes first although it was planted second.
  EXPECT_EQ(to_json(data.visit_payments),
            fmt::format(R"([{{"amount":-100,"method":"cash","received_at":{},"received_by_profile_id":null,)"
                        R"("received_by_name":null}},{{"amount":2000,"method":"pos","received_at":{},)"
                        R"("received_by_profile_id":"{}","received_by_name":"Tunde Bello"}}])",
                        kYearStart, kReportsNow - 5, clinic.reception));
  // Ids are new in each run, so both sides are sorted by them before the comparison. The stored
  // plan of 12.5 percent comes back as 1250, and the flag before the plan tells whether the member
  // has a signature.
  EXPECT_EQ(sorted_json(report.staff, [](const auto& m) { return m.id; }),
            sorted_json(
                std::vector<api::desk::insight::StaffMember>{
                    {clinic.admin, "Ngozi Eze", std::nullopt, std::nullopt, std::nullopt, "admin", false, "none", 0},
                    {clinic.reception, "Tunde Bello", std::nullopt, std::nullopt, std::nullopt, "reception", false,
                     "none", 0},
                    {shouting, "Ngozi Eze", "Ngozi", "Eze", "ngozi@example.ng", "lab", true, "percentage", 1250},
                    {nameless, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "radiology", false, "none", 0}},
                [](const auto& m) { return m.id; }));
  EXPECT_EQ(to_json(report.clinic), R"({"name":"Clinic","letterhead_line2":"RC 123456","address":null,)"
                                    R"("phone":"0803","email":null,"letterhead_html":null})");
}

// One visit with its tests and the single entry it should produce.
struct AgeCase {
  std::string name;
  InsightVisit visit;
  std::vector<InsightTest> tests;
  std::string entry;  // the entry's JSON, "{id}" for the linked referrer's id
};

TEST(InsightAgeing, ListsEveryAssignedCommissionWithItsReferrer) {
  InsightClinic clinic;
  InsightClinic other("Other");
  auto doctor = clinic.referrer("referring_doctors", "DR  ADA OBI");
  auto facility = clinic.referrer("referring_facilities", "mercy clinic");
  // Ten naira and no status, so a case that changes neither expects 1000 and "pending". The
  // instant doubles as the key that ties an entry to its case.
  auto assigned = [](std::string slip, std::int64_t at) {
    return InsightVisit{.slip = std::move(slip), .at = at, .commission_assigned = true, .commission_amount = "10"};
  };
  auto entry = [](std::int64_t at, std::string_view name, std::string_view type, std::optional<std::string> id,
                  std::int64_t amount, std::string_view status) {
    return to_json(AgeEntry{at, std::string(name), std::string(type), std::move(id), amount, std::string(status)});
  };
  // Fills in the typed texts every time, so each linked case also proves that a linked referrer
  // wins over text.
  auto linked = [&](InsightVisit v, bool doctor_row, bool facility_row) {
    if (doctor_row) v.referring_doctor_id = doctor;
    if (facility_row) v.referring_facility_id = facility;
    v.referred_by = "Typed Doctor";
    v.referring_facility = "Typed Facility";
    return v;
  };
  // This and the two helpers after it take a visit by value and return the changed copy, so they
  // can be nested around assigned().
  auto typed = [](InsightVisit v, std::optional<std::string> by, std::optional<std::string> facility_text) {
    v.referred_by = std::move(by);
    v.referring_facility = std::move(facility_text);
    return v;
  };
  auto amount = [](InsightVisit v, Naira commission) {
    v.commission_amount = std::move(commission);
    return v;
  };
  auto status = [](InsightVisit v, std::optional<std::string> s) {
    v.commission_status = std::move(s);
    return v;
  };
  // No amount of its own, so the commission is worked out: 10 percent of 10000 naira is 1000
  // naira, or 100000 kobo.
  const InsightTest percentage{
      .price = "10000", .commission_type = "percentage", .commission_value = "10", .commission_amount = std::nullopt};
  // Here the stored amount is zero, which is an answer in itself; the percentage is not worked out
  // and the entry is 0.
  InsightTest percentage_zero = percentage;
  percentage_zero.commission_amount = "0";
  const InsightTest flat{.commission_type = "flat", .commission_value = "15.5", .commission_amount = std::nullopt};
  const InsightTest fixed{.commission_type = "fixed", .commission_value = "2", .commission_amount = std::nullopt};
  // A stored amount goes before the plan, so this counts as 7.25 whatever the percentage says.
  const InsightTest own{.commission_type = "percentage", .commission_value = "50", .commission_amount = "7.25"};
  // Counted as 0. If it were subtracted, the sum 1550 + 200 + 725 = 2475 would come out 500 lower.
  const InsightTest negative{.commission_amount = "-5"};
  const InsightTest none{.commission_type = "none", .commission_value = "9", .commission_amount = std::nullopt};

  // The instants rise from case to case, which the comparison at the end depends on; a new case
  // needs a later one than the last. The final row shows that a visit's own amount shuts out its
  // tests' commissions, and that 250.505 naira, 25050.5 kobo, rounds up to 25051.
  const AgeCase cases[] = {
      {"a linked doctor wins over a linked facility",
       linked(assigned("A1", 1000), true, true),
       {},
       entry(1000, "Dr Ada Obi", "doctor", doctor, 1000, "pending")},
      {"a linked facility",
       linked(assigned("A2", 2000), false, true),
       {},
       entry(2000, "Mercy Clinic", "facility", facility, 1000, "pending")},
      {"typed facility text wins over typed referrer text",
       typed(assigned("A3", 3000), "dr bello", "st  mary"),
       {},
       entry(3000, "St Mary", "facility", std::nullopt, 1000, "pending")},
      {"typed referrer text, tidied",
       typed(assigned("A4", 4000), "  dr   bello ", ""),
       {},
       entry(4000, "Dr Bello", "doctor", std::nullopt, 1000, "pending")},
      {"nobody",
       typed(assigned("A5", 5000), "", std::nullopt),
       {},
       entry(5000, "-", "doctor", std::nullopt, 1000, "pending")},
      {"a paid commission is still listed",
       status(assigned("A6", 6000), "paid"),
       {},
       entry(6000, "-", "doctor", std::nullopt, 1000, "paid")},
      {"the tests' commissions when the visit has none",
       amount(assigned("A7", 7000), "0"),
       {percentage},
       entry(7000, "-", "doctor", std::nullopt, 100000, "pending")},
      {"a test's own zero counts as zero",
       amount(assigned("A8", 8000), std::nullopt),
       {percentage_zero},
       entry(8000, "-", "doctor", std::nullopt, 0, "pending")},
      {"flat and fixed values, a test's own amount, never below zero",
       amount(assigned("A9", 9000), "0"),
       {flat, fixed, own, negative, none},
       entry(9000, "-", "doctor", std::nullopt, 1550 + 200 + 725, "pending")},
      {"no tests", amount(assigned("A10", 10000), "0"), {}, entry(10000, "-", "doctor", std::nullopt, 0, "pending")},
      {"the visit's own amount in kobo",
       amount(assigned("A11", 11000), "250.505"),
       {percentage},
       entry(11000, "-", "doctor", std::nullopt, 25051, "pending")},
  };
  for (const auto& c : cases) {
    auto visit = clinic.visit(c.visit);
    for (const auto& t : c.tests) clinic.test(visit, t);
  }
  // Commissions not assigned, with an unknown assignment or of another clinic must not be listed;
  // the size check below would notice any of them.
  clinic.visit(InsightVisit{.slip = "N1", .at = 1, .commission_assigned = false, .commission_amount = "10"});
  clinic.visit(InsightVisit{.slip = "N2", .at = 2, .commission_assigned = std::nullopt, .commission_amount = "10"});
  other.visit(assigned("O1", 3));

  auto tx = clinic.as(clinic.admin);
  auto read = insight::read_commission_ageing(tx);
  ASSERT_TRUE(read.has_value());
  auto entries = *read;
  // Sorting by instant restores the order of the cases, so entry i belongs to case i.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.registered_at < b.registered_at; });
  // Must be an ASSERT, because the loop after it uses the same index for both lists.
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(to_json(entries[i]), cases[i].entry) << cases[i].name;
}

TEST(InsightAgeing, AnAdministratorGetsTheEntriesOverHttp) {
  InsightClinic clinic;
  DeskServer desk;
  // Only a typed name is given, so the entry has a null referrer_id and takes the type "doctor",
  // with the name tidied to "Dr Obi" and the ten naira as 1000 kobo.
  clinic.visit(InsightVisit{.slip = "H1",
                            .at = 1'000,
                            .commission_assigned = true,
                            .commission_status = "pending",
                            .commission_amount = "10",
                            .referred_by = "dr obi"});
  auto answer =
      desk.query(R"({"query":"insight","insight":{"insight_query":"commission_ageing"}})", desk_token(clinic.admin));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"answer":"insight","insight":{"insight_answer":"commission_ageing","entries":[)"
                         R"({"registered_at":1000,"referrer_name":"Dr Obi","referrer_type":"doctor",)"
                         R"("referrer_id":null,"commission_amount":1000,"commission_status":"pending"}]}})");
}

}  // namespace
}  // namespace zizo::server::desk
