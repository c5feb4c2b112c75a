// The today dashboard: who may read it, the 61-day window to the millisecond,
// the merges that cap the open work at 500, the flags of a test's results and
// the clinic's reference lists. Reads counted from a fixed instant call the
// read with it on a request transaction as the dispatcher opens it; the rest
// go over HTTP on loopback.

#include "insight_clinic.hpp"
#include "said.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/desk/insight.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using api::desk::insight::TodayPayload;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The odd 123 milliseconds matter: an instant on a whole second would hide a read that rounds its
// window down to the second. With them, a start cut to the second would wrongly let in a row at
// kStart - 1, which the tests below place just outside.
constexpr std::int64_t kTodayNow = 1'760'000'000'123;
// First instant of the window, itself included: rows at kStart are listed, and rows at kStart - 1
// appear only if they are open work.
constexpr std::int64_t kStart = kTodayNow - 61 * kDayMs;
constexpr std::int64_t kHourMs = 60 * 60 * 1000;

// Runs the read inside a transaction opened as the clinic's administrator, with the clock passed
// in so that window edges can be hit exactly. A refused or failed read is recorded as a test
// failure and yields an empty payload, so the caller goes on and its own expectations fail too
// instead of dereferencing an error.
TodayPayload today(InsightClinic& clinic, std::int64_t now = kTodayNow) {
  auto tx = clinic.as(clinic.admin);
  auto read = insight::read_insight_today(tx, now);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().debug());
  return read ? std::move(*read) : TodayPayload{};
}

// Keeps the answer's order, which the tests compare element by element; sorting here would hide a
// wrong merge.
std::vector<std::string> slips(const TodayPayload& payload) {
  std::vector<std::string> out;
  for (const auto& v : payload.visits) out.push_back(v.slip_number);
  return out;
}

std::vector<std::string> test_names(const TodayPayload& payload) {
  std::vector<std::string> out;
  for (const auto& t : payload.tests) out.push_back(t.test_name);
  return out;
}

// Every insight request, whatever it holds, is refused to anyone but an
// administrator before the request itself is looked at.
TEST(InsightAccess, OnlyAnAdministratorIsAnswered) {
  InsightClinic clinic;
  auto& db = clinic.db();
  const std::string callers[] = {
      clinic.reception,
      db.person(clinic.org, "lab", "Lab"),
      db.person(clinic.org, "lab_tech", "Lab Tech"),
      db.person(clinic.org, "radiology", "Radiology"),
      db.new_uuid(),  // no profile at all
  };
  // The reconciliation's range runs backwards, from 5 to 4. Getting the same 403 and body for it
  // as for the well-formed queries shows that the role is checked before the arguments are.
  const std::string queries[] = {
      R"({"query":"insight","insight":{"insight_query":"today"}})",
      R"({"query":"insight","insight":{"insight_query":"performance"}})",
      R"({"query":"insight","insight":{"insight_query":"reconciliation","from_ms":5,"to_ms":4}})",
      R"({"query":"insight","insight":{"insight_query":"commission_ageing"}})",
  };
  // The command names the receptionist, who is also the first caller, so being the subject of a
  // change gives no right to make it.
  const std::string command =
      R"({"command":"insight","insight":{"insight_command":"set_performance_commission","staff_id":")" +
      clinic.reception + R"(","kind":"Bonus","value":1}})";
  DeskServer desk;
  // Five callers with four queries and one command each make 25 refusals. The caller without a
  // profile gets the same status and body as staff of the wrong role.
  for (const auto& caller : callers) {
    for (const auto& body : queries) {
      auto answered = desk.query(body, desk_token(caller));
      EXPECT_EQ(answered.status, 403) << body;
      EXPECT_EQ(answered.body, kNotAllowed) << body;
    }
    auto answered = desk.command(command, desk_token(caller));
    EXPECT_EQ(answered.status, 403);
    EXPECT_EQ(answered.body, kNotAllowed);
  }
}

// The request carries no instant of its own, so the rows are placed relative to wall_ms() rather
// than kTodayNow. The same server answers three times as the clinic fills up: with nothing, with
// 500 unpaid visits and with 501.
TEST(InsightToday, AnAdministratorGetsTheDashboardAndTheUnpaidFlagAt501) {
  InsightClinic clinic;
  DeskServer desk;
  const std::string body = R"({"query":"insight","insight":{"insight_query":"today"}})";
  auto quiet = desk.query(body, desk_token(clinic.admin));
  EXPECT_EQ(quiet.status, 200);
  // The match stops where the staff list opens, because the clinic already has members and their
  // ids differ from run to run.
  EXPECT_THAT(quiet.body, StartsWith(R"({"answer":"insight","insight":{"insight_answer":"today","payload":{)"
                                     R"("visits":[],"tests":[],"ledger":[],"charges":[],"staff":[)"));
  // An empty invitation list is written as [], which is distinct from the absent value the last
  // test expects when there is no table.
  EXPECT_THAT(quiet.body, HasSubstr(R"("invites":[],"truncated":{"unpaid":false,"pending_commission":false,)"
                                    R"("unfinished":false}}}})"));

  // Unpaid visits of any age, a year back.
  clinic.visits(500, "U", wall_ms() - 365 * kDayMs, 60'000, "unpaid");
  // Exactly 500 unpaid visits fill the list without overflowing it, so the flag must stay false.
  auto at_cap = desk.query(body, desk_token(clinic.admin));
  EXPECT_EQ(at_cap.status, 200);
  EXPECT_THAT(at_cap.body, HasSubstr(R"("truncated":{"unpaid":false,)"));
  // One partly paid visit is the 501st, so this also proves that "partial" counts as unpaid work.
  clinic.visits(1, "V", wall_ms() - 300 * kDayMs, 0, "partial");
  auto over = desk.query(body, desk_token(clinic.admin));
  EXPECT_EQ(over.status, 200);
  EXPECT_THAT(over.body, HasSubstr(R"("truncated":{"unpaid":true,"pending_commission":false,"unfinished":false})"));
}

// One clinic's visits, in the order they are inserted, and the slips the read must answer. A visit
// missing from the listed slips is expected to be left out.
struct VisitCase {
  std::string name;
  std::vector<InsightVisit> visits;
  std::vector<std::string> listed;  // slips, in answer order
};

// Paid by default, so such a visit is listed through the window alone; a case has to name another
// payment status to bring in an older one.
InsightVisit at(std::string slip, std::int64_t when, std::optional<std::string> payment = "paid") {
  return InsightVisit{.slip = std::move(slip), .at = when, .payment_status = std::move(payment)};
}

// Both fields are needed for the pending list: assigned set to true and status "pending". Payment
// stays "paid" unless given, so an old visit made here can be listed for its commission and for
// nothing else.
InsightVisit pending_commission(std::string slip, std::int64_t when, std::optional<std::string> payment = "paid") {
  InsightVisit v = at(std::move(slip), when, std::move(payment));
  v.commission_assigned = true;
  v.commission_status = "pending";
  return v;
}

// Builds the near misses: X1 to X4 each get one half of the pending condition wrong or null, and
// none of them may be listed.
InsightVisit with(InsightVisit v, std::optional<bool> assigned, std::optional<std::string> status) {
  v.commission_assigned = assigned;
  v.commission_status = std::move(status);
  return v;
}

TEST(InsightToday, MergesTheWindowTheUnpaidAndThePendingCommissions) {
  // In the first case W2 is inserted before W1 yet listed after it, since the window runs by time.
  // Of the older visits, O2 at 10 days precedes O1 at 30, while O3 has no payment status and is
  // dropped. The pending ones run the other way: P2 at 50 days precedes P1 at 40. W1 is unpaid as
  // well, but appears once, in its window place.
  const VisitCase cases[] = {
      {"the window in time order, then unpaid newest first, then pending commissions oldest first",
       {at("W2", kStart + 2 * kDayMs), at("W1", kStart + kDayMs, "unpaid"), at("O1", kStart - 30 * kDayMs, "unpaid"),
        at("O2", kStart - 10 * kDayMs, "partial"), at("O3", kStart - 20 * kDayMs, std::nullopt),
        pending_commission("P1", kStart - 40 * kDayMs), pending_commission("P2", kStart - 50 * kDayMs),
        with(at("X1", kStart - 5 * kDayMs), true, "paid"), with(at("X2", kStart - 5 * kDayMs), false, "pending"),
        with(at("X3", kStart - 5 * kDayMs), std::nullopt, "pending"),
        with(at("X4", kStart - 5 * kDayMs), true, std::nullopt)},
       {"W1", "W2", "O2", "O1", "P2", "P1"}},
      {"a visit of the window that is unpaid with a pending commission keeps its place",
       {at("W1", kStart + kDayMs), pending_commission("W2", kStart + 2 * kDayMs, "unpaid"),
        at("W3", kStart + 3 * kDayMs)},
       {"W1", "W2", "W3"}},
      {"the window starts 61 days of 24 hours before the request, to the millisecond",
       {at("E0", kStart), at("E1", kStart - 1), at("E2", kStart - 1000, "unpaid"), at("E3", kTodayNow),
        pending_commission("E4", kStart - 1001)},
       {"E0", "E3", "E2", "E4"}},
      {"visits registered at the same instant follow their ids",
       {at("S1", kTodayNow - kHourMs), at("S2", kTodayNow - kHourMs), at("S3", kTodayNow - kHourMs)},
       {"S1", "S2", "S3"}},
  };
  // Each case gets a clinic of its own, because the read covers a whole clinic and leftovers from
  // the case before would be listed too.
  for (const auto& c : cases) {
    InsightClinic clinic;
    for (const auto& v : c.visits) clinic.visit(v);
    auto payload = today(clinic);
    EXPECT_THAT(slips(payload), ElementsAreArray(c.listed)) << c.name;
    EXPECT_FALSE(payload.truncated.unpaid || payload.truncated.pending_commission) << c.name;
  }
}

// 501 rows are fetched to know whether there were more than 500; only the
// first 500 are merged, before a visit already listed is dropped.
TEST(InsightToday, CapsEachOpenListAtFiveHundredBeforeDroppingRepeats) {
  {
    // W, in the window, is also the newest of 502 unpaid visits. The unpaid list is cut to W and
    // U501 down to U3, and then W is dropped as a repeat, leaving 1 + 499 = 500 visits. Dropping
    // the repeat before the cut would let U2 in and give 501.
    InsightClinic clinic;
    clinic.visit(at("W", kTodayNow - kDayMs, "unpaid"));
    clinic.visits(501, "U", kStart - 100 * kDayMs, 60'000, "unpaid");  // U501 is the newest
    auto payload = today(clinic);
    EXPECT_TRUE(payload.truncated.unpaid);
    EXPECT_FALSE(payload.truncated.pending_commission);
    auto listed = slips(payload);
    // An assertion that stops the test, since the lines below index up to 499.
    ASSERT_EQ(listed.size(), 500u);
    EXPECT_EQ(listed[0], "W");
    EXPECT_EQ(listed[1], "U501");
    EXPECT_EQ(listed[499], "U3");
  }
  {
    // With nothing in the window and exactly 500 older unpaid visits, the whole list is answered
    // and no flag is raised.
    InsightClinic clinic;
    clinic.visits(500, "U", kStart - 100 * kDayMs, 60'000, "unpaid");
    auto payload = today(clinic);
    EXPECT_FALSE(payload.truncated.unpaid);
    EXPECT_EQ(payload.visits.size(), 500u);
  }
  {
    // Pending commissions are cut at the other end. They run oldest first, so the newest, P501, is
    // the one left out, whereas the unpaid list above loses its oldest.
    InsightClinic clinic;
    clinic.visits(501, "P", kStart - 100 * kDayMs, 60'000, "paid", true);
    auto payload = today(clinic);
    EXPECT_FALSE(payload.truncated.unpaid);
    EXPECT_TRUE(payload.truncated.pending_commission);
    auto listed = slips(payload);
    ASSERT_EQ(listed.size(), 500u);
    EXPECT_EQ(listed.front(), "P1");
    EXPECT_EQ(listed.back(), "P500");
  }
}

// Status and completion time are set separately because the read treats them separately: a test
// may carry a time without being completed, or have neither.
InsightTest named(std::string name, std::optional<std::string> status, std::optional<std::int64_t> completed_at = {}) {
  return InsightTest{.name = std::move(name), .status = std::move(status), .completed_at = completed_at};
}

TEST(InsightToday, MergesTheCompletedAndTheOpenTests) {
  InsightClinic clinic;
  // The visit registered longest ago is created first, but its open test T3 is inserted after T2.
  // That makes the order of the open tests differ from the order in which they were inserted.
  auto older = clinic.visit(at("V2", kStart - 20 * kDayMs));
  auto old = clinic.visit(at("V1", kStart - 10 * kDayMs));
  auto recent = clinic.visit(at("V3", kTodayNow - kDayMs));
  clinic.test(recent, named("T1", "completed", kTodayNow - 2 * kHourMs));
  clinic.test(old, named("T2", "pending"));
  clinic.test(older, named("T3", "in_progress"));
  // Not completed though it carries a time: among the window's tests and the
  // open ones, listed once.
  clinic.test(recent, named("T4", "in_progress", kTodayNow - kHourMs));
  clinic.test(old, named("T5", "completed", kStart - 1));  // before the window
  clinic.test(older, named("T6", std::nullopt));           // no status, no time: in neither list
  clinic.test(recent, named("T7", std::nullopt, kTodayNow - kHourMs / 2));
  clinic.test(old, named("T8", "completed", kStart));

  auto payload = today(clinic);
  // The first four have a completion time in the window and follow it: T8 at the very start, then
  // T1, T4 and T7 at two hours, one hour and half an hour before the request. T3 and T2 have no
  // time and come after them as open work, the one from the older visit first. T5 and T6 are in
  // neither part.
  EXPECT_THAT(test_names(payload), ElementsAreArray({"T8", "T1", "T4", "T7", "T3", "T2"}));
  std::vector<std::string> statuses;
  for (const auto& t : payload.tests) statuses.push_back(t.status);
  // T7, fourth here, is stored without a status and answered as "pending".
  EXPECT_THAT(statuses,
              ElementsAreArray({"completed", "completed", "in_progress", "pending", "in_progress", "pending"}));
  EXPECT_FALSE(payload.truncated.unfinished);
}

TEST(InsightToday, KeepsFiveHundredOpenTestsCountingThoseOfTheWindow) {
  InsightClinic clinic;
  auto old = clinic.visit(at("V1", kStart - 10 * kDayMs));
  // None of these tests belongs to the window, so the 500 come from the open list alone and just
  // fit.
  clinic.open_tests(old, 500);
  auto at_cap = today(clinic);
  EXPECT_EQ(at_cap.tests.size(), 500u);
  EXPECT_FALSE(at_cap.truncated.unfinished);

  // Adds one completed test and one open test that carries a time in the window, which brings the
  // open ones to 501 and raises the flag. The answer is Done, Window and 499 of the older tests,
  // 501 rows in total. If Window did not count towards the 500, there would be 502.
  auto recent = clinic.visit(at("V2", kTodayNow - kDayMs));
  clinic.test(recent, named("Done", "completed", kTodayNow - 2 * kHourMs));
  clinic.test(recent, named("Window", "in_progress", kTodayNow - kHourMs));
  auto over = today(clinic);
  EXPECT_TRUE(over.truncated.unfinished);
  ASSERT_EQ(over.tests.size(), 501u);  // the completed one and 500 open ones, the window's first
  EXPECT_EQ(over.tests[0].test_name, "Done");
  EXPECT_EQ(over.tests[1].test_name, "Window");
  EXPECT_EQ(over.tests[2].status, "pending");
}

// What is stored for one test and its patient, then what the read must make of it. The name
// doubles as slip number and test name, so a row that comes back can be tied to its case. The
// defaults describe an unacknowledged test of Ada Obi, so a case spells out just what it changes.
struct TestRowCase {
  std::string name;
  // JSON text as stored; nullopt means that the test has no results at all, which must give no
  // flags, just as an empty array does.
  std::optional<std::string> results;
  std::vector<std::string> flags;
  std::optional<std::string> notes = std::nullopt;
  bool acknowledged = false;
  std::string first_name = "Ada";
  std::string surname = "Obi";
  std::string patient_name = "Ada Obi";
};

TEST(InsightToday, ReadsTheFlagsTheAcknowledgementAndThePatientOfATest) {
  // A flag is taken from an array element that is an object whose "flag" is a non-empty text. In
  // the second case that leaves H and LL; the number, the null, the bare "L" and the nested array
  // are passed over without spoiling the rest. For the patient, the separating space is added
  // between two names and nothing is trimmed, so " Ada " and "Obi" give " Ada  Obi" with two
  // spaces, and "Okafor" alone gets none in front.
  const TestRowCase cases[] = {
      {"no results", std::nullopt, {}},
      {"flags in array order, texts only, empty ones left out",
       R"([{"flag":"H"},{"flag":""},{"value":1},{"flag":3},"L",[{"flag":"X"}],{"flag":null},{"flag":"LL"}])",
       {"H", "LL"}},
      {"the array stored as a JSON string", R"("[{\"flag\":\"H\"},{\"flag\":\"CRIT\"}]")", {"H", "CRIT"}},
      {"a string that is no JSON", R"("HH")", {}},
      {"a string holding a string is not read a third time", R"("\"[{\\\"flag\\\":\\\"H\\\"}]\"")", {}},
      {"an object", R"({"flag":"H"})", {}},
      {"an empty array", "[]", {}},
      {"the marker anywhere in the notes",
       std::nullopt,
       {},
       "Called Dr Obi. [Critical value acknowledged by Ngozi]",
       true},
      {"the marker's words without its bracket", std::nullopt, {}, "Critical value acknowledged by Ngozi", false},
      {"a surname alone, no space before it", std::nullopt, {}, std::nullopt, false, "", "Okafor", "Okafor"},
      {"names kept as typed", std::nullopt, {}, std::nullopt, false, " Ada ", "Obi", " Ada  Obi"},
      {"no name at all", std::nullopt, {}, std::nullopt, false, "", "", ""},
  };
  InsightClinic clinic;
  std::int64_t when = kTodayNow - kDayMs;
  for (const auto& c : cases) {
    auto visit =
        clinic.visit(InsightVisit{.slip = c.name, .at = when, .first_name = c.first_name, .surname = c.surname});
    clinic.test(
        visit,
        InsightTest{
            .name = c.name, .status = "completed", .completed_at = when, .results = c.results, .notes = c.notes});
    // Completion times one second apart make the answer follow the table's order, so the
    // comparison below can pair tests[i] with cases[i].
    when += 1000;
  }
  auto payload = today(clinic);
  // Must hold before the loop, which uses the number of cases to index the answer.
  ASSERT_EQ(payload.tests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& t = payload.tests[i];
    const auto& c = cases[i];
    EXPECT_EQ(t.test_name, c.name);
    EXPECT_EQ(t.flags, c.flags) << c.name;
    EXPECT_EQ(t.acknowledged, c.acknowledged) << c.name;
    EXPECT_EQ(t.patient_name, c.patient_name) << c.name;
    EXPECT_EQ(t.slip_number, c.name);
  }
}

// Everything but the visits and the tests, and nothing of another clinic.
TEST(InsightToday, ListsTheWindowsMoneyAndTheClinicsReferenceRows) {
  InsightClinic clinic;
  // A second clinic whose rows are written to the same database; those inserted for it below must
  // not show up in the first one's answer.
  InsightClinic other("Other");
  auto& db = clinic.db();
  auto visit = clinic.visit(at("L1", kTodayNow - kDayMs));
  // One statement creates the billing account and three entries on it, taking their times in
  // milliseconds since the epoch. The deposit is two hours old, the charge lies exactly on the
  // window's start and is kept, and the "Old" deposit is one millisecond too early and is left
  // out.
  auto ledger = db.sql(
      "with account as (insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)"
      " values (gen_random_uuid(), $1, 'Family', $2::bigint, 'family') returning id)"
      " insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
      " description, created_by, created_at)"
      " select gen_random_uuid(), $1, account.id, k.type, k.amount, 'x', k.created_by,"
      "        timestamptz 'epoch' + k.at * interval '1 millisecond'"
      "   from account, (values ('deposit', 5000.005, 'Ngozi Eze', $3::bigint), ('charge', -120.5, null, $4::bigint),"
      "                         ('deposit', 1, 'Old', $5::bigint)) k(type, amount, created_by, at)",
      sdb::uuid(clinic.org), visit, kTodayNow - 2 * kHourMs, kStart, kStart - 1);
  ASSERT_TRUE(ledger) << ledger.error().message;
  // The radiology charge is inside the window, and the lab one misses it by a millisecond. Receipt
  // numbers are built from the time, so the two differ.
  auto charges = db.sql(
      "insert into public.external_department_charges (id, organization_id, patient_id, department, receipt_number,"
      " amount, payment_method, created_by, created_at)"
      " select gen_random_uuid(), $1, $2::bigint, k.department, 'R' || k.at, k.amount, 'cash', k.created_by,"
      "        timestamptz 'epoch' + k.at * interval '1 millisecond'"
      "   from (values ('radiology', 7500, 'Tunde Bello', $3::bigint), ('lab', 10, null, $4::bigint))"
      "        k(department, amount, created_by, at)",
      sdb::uuid(clinic.org), visit, kTodayNow - kHourMs, kStart - 1);
  ASSERT_TRUE(charges) << charges.error().message;

  // A member with an empty name, who must be answered with no name rather than with an empty text.
  auto signed_off = db.person(clinic.org, "lab", "");
  ASSERT_TRUE(
      db.sql("update public.profiles set signature_url = 'zizo-signature:x' where id = $1", sdb::uuid(signed_off)));
  // An empty signature text counts as no signature, so the receptionist is expected with false
  // while the member above gets true.
  ASSERT_TRUE(db.sql("update public.profiles set signature_url = '' where id = $1", sdb::uuid(clinic.reception)));
  auto active = clinic.referrer("referring_doctors", "Dr Active");
  auto inactive = clinic.referrer("referring_doctors", "Dr Gone", false);
  // No active mark is stored for this doctor, and the answer turns that into false. Inactive
  // referrers are still listed, with their state beside them.
  auto unknown = clinic.referrer("referring_doctors", "Dr Unknown", std::nullopt);
  other.referrer("referring_doctors", "Dr Elsewhere");
  auto facility = clinic.referrer("referring_facilities", "Mercy Clinic", false);
  // Of these three custom tests just "semen" is expected: "scan" is already active, and "other"
  // belongs to the second clinic.
  ASSERT_TRUE(
      db.sql("insert into public.custom_tests (id, organization_id, name, department, category, specimen,"
             " is_active) values ('semen', $1, 'Semen analysis', 'lab', 'x', 'x', false),"
             " ('scan', $1, 'Scan', 'radiology', 'x', 'x', true), ('other', $2, 'Other', 'lab', 'x', 'x', false)",
             sdb::uuid(clinic.org), sdb::uuid(other.org)));
  auto open = db.value(
      "insert into public.invitations (organization_id, email, role, token, expires_at)"
      " values ($1, 'tunde@example.ng', 'lab', 'token-open-' || $1::text,"
      " timestamptz 'epoch' + $2 * interval '1 millisecond') returning id",
      sdb::uuid(clinic.org), at_param(kTodayNow - kDayMs));  // expired, never accepted: still listed
  // An accepted invitation and another clinic's open one, neither of which may be listed.
  ASSERT_TRUE(
      db.sql("insert into public.invitations (organization_id, email, role, token, accepted_at) values"
             " ($1, 'done@example.ng', 'lab', 'token-done-' || $1::text, now()),"
             " ($2, 'other@example.ng', 'lab', 'token-other-' || $2::text, null)",
             sdb::uuid(clinic.org), sdb::uuid(other.org)));

  auto payload = today(clinic);
  using api::json::to_json;
  // Amounts are answered in hundredths as whole numbers: -120.5 becomes -12050, and 5000.005,
  // which is 500000.5 hundredths, rounds up to 500001. The charge comes first because it is the
  // older entry, and its missing author stays null.
  EXPECT_EQ(to_json(payload.ledger),
            fmt::format(R"([{{"created_at":{},"kind":"charge","amount":-12050,"created_by":null}},)"
                        R"({{"created_at":{},"kind":"deposit","amount":500001,"created_by":"Ngozi Eze"}}])",
                        kStart, kTodayNow - 2 * kHourMs));
  EXPECT_EQ(to_json(payload.charges),
            fmt::format(R"([{{"created_at":{},"amount":750000,"department":"radiology","created_by":"Tunde Bello"}}])",
                        kTodayNow - kHourMs));
  // Ids are generated, so both the answer and the expected rows are sorted by id before they are
  // compared. The order in which staff are answered is therefore not tested here.
  auto staff = payload.staff;
  std::sort(staff.begin(), staff.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::vector<api::desk::insight::TodayStaffRow> expected_staff{{clinic.admin, "Ngozi Eze", "admin", false},
                                                                {clinic.reception, "Tunde Bello", "reception", false},
                                                                {signed_off, std::nullopt, "lab", true}};
  std::sort(expected_staff.begin(), expected_staff.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(to_json(staff), to_json(expected_staff));
  // Sorted by name for the comparison, so this checks which doctors are answered and their state,
  // not their order.
  auto doctors = payload.doctors;
  std::sort(doctors.begin(), doctors.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(to_json(doctors),
            to_json(std::vector<api::desk::insight::TodayReferrerRow>{
                {active, "Dr Active", true}, {inactive, "Dr Gone", false}, {unknown, "Dr Unknown", false}}));
  EXPECT_EQ(to_json(payload.facilities),
            fmt::format(R"([{{"id":"{}","name":"Mercy Clinic","is_active":false}}])", facility));
  EXPECT_EQ(to_json(payload.pending_tests), R"([{"id":"semen","name":"Semen analysis","department":"lab"}])");
  EXPECT_EQ(to_json(payload.invites),
            fmt::format(R"([{{"id":"{}","email":"tunde@example.ng","role":"lab","expires_at":{}}}])", open,
                        kTodayNow - kDayMs));
}

// A clinic database whose schema has no invitations table.
class NoInvitationsDb : public testing::ClinicDb {
 public:
  // Takes a migrated database under a name of its own, so that dropping a table from it does not
  // disturb the clinics of the other tests. The lines after the check rely on fail() not coming
  // back, because they use the result.
  static NoInvitationsDb make() {
    auto made = testing::migrated_db("insight-noinv");
    if (!made) fail(made.error());
    return NoInvitationsDb(std::move(made->name), std::move(made->admin));
  }

 private:
  using ClinicDb::ClinicDb;
};

TEST(InsightToday, AnswersNoInvitationsWhereTheDatabaseHasNoTableForThem) {
  auto db = NoInvitationsDb::make();
  // Dropped before the clinic is created and before the read's transaction is opened, so the read
  // never sees the table.
  ASSERT_TRUE(db.sql("drop table public.invitations cascade"));
  auto org = db.clinic();
  auto admin = db.member(org, "admin");
  auto tx = db.as(admin);
  auto read = insight::read_insight_today(tx, kTodayNow);
  ASSERT_TRUE(read.has_value());
  // No table gives an absent list, not an empty one, so a client can tell "cannot say" from "none
  // open".
  EXPECT_EQ(read->invites, std::nullopt);
  // The missing table must not cost the rest of the answer: the clinic's single member is still
  // listed. In PostgreSQL a failed statement blocks the rest of its transaction unless it is
  // rolled back to a savepoint, so a plain query on the missing table would endanger the other
  // lists.
  EXPECT_EQ(read->staff.size(), 1u);
}

}  // namespace
}  // namespace zizo::server::desk
