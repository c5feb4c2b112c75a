// Golden JSON of the insight answers and reply.

#include "golden.hpp"

#include "zizo/api/desk/insight/insight_answer.hpp"
#include "zizo/api/desk/insight/insight_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// Builds insight answers and one reply from fixed values and registers them under the family
// "insight". The builder functions supply the larger payloads, and the table wraps each payload in
// its answer or reply type, so the golden text covers that outer layer as well. written() holds
// the finished value and turns it into JSON only when the golden test calls it. Most records are
// filled by position, so a member added or moved in a record shifts which literal lands in which
// member.
insight::TodayPayload full_today() {
  // The second visit and the second test leave empty the optional members that the first ones
  // fill, so one text holds both the present and the absent form. The ledger likewise pairs a
  // positive amount with a negative one.
  return {
      .visits = {{"42", "C-00042", 1738310340000, "Adaeze", "Okafor", "Dr Bello", "d-1", std::nullopt, true, 50000,
                  "pending", 675000, 600000, "partial", "split"},
                 {"43", "C-00043", 1738310400000, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  false, 0, std::nullopt, 0, 0, "unpaid", std::nullopt}},
      .tests = {{"pt-1",
                 "42",
                 "Potassium",
                 "lab",
                 "completed",
                 "Ngozi Eze",
                 "p-1",
                 1738314000000,
                 300000,
                 30000,
                 {"HH", ""},
                 true,
                 1738310340000,
                 "Adaeze Okafor",
                 "C-00042"},
                {"pt-2",
                 "43",
                 "Pelvic scan",
                 "radiology",
                 "pending",
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 250000,
                 0,
                 {},
                 false,
                 1738310400000,
                 "",
                 "C-00043"}},
      .ledger = {{1738310000000, "deposit", 500000, "Ngozi Eze"}, {1738310100000, "reversal", -500000, std::nullopt}},
      .charges = {{1738310200000, 120000, "lab", std::nullopt}},
      .staff = {{"p-1", "Ngozi Eze", "admin", true}, {"p-2", std::nullopt, std::nullopt, false}},
      .doctors = {{"d-1", "Dr Bello", true}},
      .facilities = {{"f-1", "St Mary Clinic", false}},
      .pending_tests = {{"ct-1", "Semen analysis", "lab"}},
      .invites = std::vector<insight::TodayInvite>{{"inv-1", "tunde@example.ng", "lab", 1738915200000},
                                                   {"inv-2", "amaka@example.ng", "reception", std::nullopt}},
      .truncated = {true, false, true},
  };
}

// No invitations table: null. A table without open invitations: [].
insight::TodayPayload quiet_today(bool invitations_table) {
  insight::TodayPayload p;
  // emplace() gives the optional an empty vector, which is a different state from the untouched
  // optional that the other call returns.
  if (invitations_table) p.invites.emplace();
  return p;
}

insight::PerformanceData full_performance() {
  // Each of the five lists has a full row followed by a sparse one with its optional members
  // empty. The sparse rows also carry zero, -100 and -5000, so the sign and the zero are both
  // written out.
  return {
      {{"Full blood count", 1738314000000, "Ngozi Eze", "p-1", 1738310340000, "lab", 500000, 50000, "percentage", 1000,
        120000, 5000, 750000, 75000},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt,
        std::nullopt, 0, 0, 0, 0, 0}},
      {{1738310000000, "Ngozi Eze", "deposit", 500000}, {std::nullopt, std::nullopt, std::nullopt, -100}},
      {{1738310200000, "p-1", 120000}, {std::nullopt, std::nullopt, 0}},
      {{1738310340000, 675000, 600000}, {std::nullopt, 0, 0}},
      {{300000, "cash", 1738310400000, "p-1", "Ngozi Eze"}, {-5000, "", std::nullopt, std::nullopt, std::nullopt}},
  };
}

std::vector<insight::StaffMember> performance_staff() {
  // The second member has no names, address or role, yet still carries its id, the false flag,
  // "none" and 0.
  return {{"p-1", "Ngozi Eze", "Ngozi", "Eze", "ngozi@example.ng", "admin", true, "percentage", 250},
          {"p-2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, "none", 0}};
}

insight::Reconciliation reconciliation() {
  // The figures agree with each other: 900000 + 10000 gives the total of 910000 in both lists, the
  // counts 3 + 1 give 4, and the drawer's 950000 - 50000 gives 900000. Keep them in step when
  // changing one.
  billing::Reconciliation r{
      .totals = {{"cash", "Cash", 3, 900000}, {"Cheque", "Cheque", 1, 10000}},
      .cashiers = {{"p-1", "Ngozi Eze", 3, 900000}, {std::nullopt, "Unknown", 1, 10000}},
      .drawer = {950000, -50000, 900000, 4},
      .total = 910000,
  };
  // The answer carries the insight form, so the billing record is converted here; r is moved from
  // and must not be used afterwards.
  return insight::reconciliation_of(std::move(r));
}

// The object exists for its constructor, which registers the cases before the tests are listed. A
// name here must be unique, or the run aborts, and must match a line of the golden file. The empty
// variants hold the shape of a payload without rows.
const golden::Table kInsight{
    "insight",
    {
        {"answer_today", written(insight::InsightAnswer{insight::insight_answer::Today{full_today()}})},
        {"answer_today_no_invitations_table",
         written(insight::InsightAnswer{insight::insight_answer::Today{quiet_today(false)}})},
        {"answer_today_no_open_invitations",
         written(insight::InsightAnswer{insight::insight_answer::Today{quiet_today(true)}})},
        {"answer_performance",
         written(insight::InsightAnswer{insight::insight_answer::Performance{
             full_performance(),
             performance_staff(),
             {"Ostrel Diagnostics", "RC 123456", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}})},
        {"answer_performance_empty",
         written(insight::InsightAnswer{insight::insight_answer::Performance{{}, {}, {.name = "New Clinic"}}})},
        {"answer_reconciliation",
         written(insight::InsightAnswer{insight::insight_answer::Reconciliation{reconciliation()}})},
        {"answer_reconciliation_empty", written(insight::InsightAnswer{insight::insight_answer::Reconciliation{
                                            insight::reconciliation_of(billing::Reconciliation{})}})},
        {"answer_commission_ageing", written(insight::InsightAnswer{insight::insight_answer::CommissionAgeing{
                                         {{1738310340000, "Dr Bello", "doctor", "d-1", 50000, "pending"},
                                          {1738310400000, "East Side Clinic", "facility", std::nullopt, 0, "paid"}}}})},
        {"answer_commission_ageing_empty",
         written(insight::InsightAnswer{insight::insight_answer::CommissionAgeing{}})},
        {"reply_commission_saved", written(insight::InsightReply{insight::insight_reply::CommissionSaved{}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
