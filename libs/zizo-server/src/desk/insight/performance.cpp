// The staff performance report: the raw rows of the last 365 days, the staff
// with their plans and the letterhead. The desk makes every sum.

#include "instant.hpp"
#include "payments.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/server/desk/insight.hpp"

#include "zizo/server/desk/context.hpp"

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace zizo::server::desk::insight {
namespace {

using wire::insight_answer::Performance;

// 31,536,000,000 ms, more than 32 bits hold; the LL on the first factor keeps the whole product in
// 64 bits.
constexpr std::int64_t kWindowMs = 365LL * 24 * 60 * 60 * 1000;

// The left join keeps a completed test whose patient row is not found: its patient sums then read
// 0 and registered_at stays null. commission_amount is the one sum left without a coalesce, so a
// test with no recorded commission can be told from one with a commission of 0. The rows come in
// no promised order.
constexpr std::string_view kCompletedTests =
    "select t.completed_by, t.completed_by_profile_id::text as profile_id, t.test_name, coalesce(kobo_of(t.price), "
    "0) as price,\n"
    "(extract(epoch from t.completed_at) * 1000)::bigint as completed_at, t.department, t.commission_type,\n"
    "coalesce(kobo_of(t.commission_value), 0) as commission_value,\n"
    "kobo_of(t.commission_amount) as commission_amount,\n"
    "coalesce(kobo_of(t.average_cost), 0) as average_cost, coalesce(kobo_of(t.staff_bonus_amount), "
    "0) as staff_bonus, (extract(epoch from p.registered_at) * 1000)::bigint as registered_at,\n"
    "coalesce(kobo_of(p.total_amount), 0) as patient_total, coalesce(kobo_of(p.discount_amount), "
    "0) as patient_discount\n"
    "from patient_tests t left join patients p on p.id = t.patient_id\n"
    "where t.organization_id = get_my_org_id() and t.status = 'completed' and t.completed_at >= $1::timestamptz";

// Entries without an author are left out here, since the condition asks for created_by.
constexpr std::string_view kLedger =
    "select created_by::text as created_by, coalesce(kobo_of(amount), 0) as amount, (extract(epoch from "
    "created_at) * 1000)::bigint as created_at, type\n"
    "from billing_ledger_transactions\n"
    "where organization_id = get_my_org_id() and created_by is not null and created_at >= $1::timestamptz";

constexpr std::string_view kCharges =
    "select created_by::text as created_by, coalesce(kobo_of(amount), 0) as amount, (extract(epoch from "
    "created_at) * 1000)::bigint as created_at\n"
    "from external_department_charges\n"
    "where organization_id = get_my_org_id() and created_by is not null and created_at >= $1::timestamptz";

// The total stands in only when the net amount is null: net null and total 500 bills the 500,
// while a net of 0 stays 0.
constexpr std::string_view kBilling =
    "select coalesce(kobo_of(coalesce(net_amount, total_amount)), 0) as billed, "
    "coalesce(kobo_of(paid_amount), 0) as paid, (extract(epoch from registered_at) * 1000)::bigint as created_at\n"
    "from patients where organization_id = get_my_org_id() and registered_at >= $1::timestamptz";

// The one statement of the report without a window or parameter: it returns every profile of the
// organization, newest first. A profile without a plan reads as type 'none' with value 0, and the
// signature leaves the database only as a yes or no.
constexpr std::string_view kStaff =
    "select id::text as id, full_name, first_name, surname, email, role, coalesce(signature_url, '') <> '' as "
    "has_signature,\n"
    "coalesce(performance_commission_type, 'none') as plan_type,\n"
    "coalesce(kobo_of(performance_commission_value), 0) as plan_value\n"
    "from profiles where organization_id = get_my_org_id() order by created_at desc";

// Here and in the rows below, the optional members are the columns the statement may return as
// null; the plain ones are covered by a coalesce. The described names equal the column aliases of
// the select, so rename both together.
struct CompletedRow {
  std::optional<std::string> completed_by;
  std::optional<std::string> profile_id;
  std::optional<std::string> test_name;
  std::int64_t price = 0;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> department;
  std::optional<std::string> commission_type;
  std::int64_t commission_value = 0;
  // Empty means that no commission was recorded, which is not the same as 0.
  std::optional<std::int64_t> commission_amount;
  std::int64_t average_cost = 0;
  std::int64_t staff_bonus = 0;
  std::optional<std::int64_t> registered_at;
  std::int64_t patient_total = 0;
  std::int64_t patient_discount = 0;
};
BOOST_DESCRIBE_STRUCT(CompletedRow, (),
                      (completed_by, profile_id, test_name, price, completed_at, department, commission_type,
                       commission_value, commission_amount, average_cost, staff_bonus, registered_at, patient_total,
                       patient_discount))

struct LedgerRow {
  std::optional<std::string> created_by;
  std::int64_t amount = 0;
  std::optional<std::int64_t> created_at;
  std::optional<std::string> type;
};
BOOST_DESCRIBE_STRUCT(LedgerRow, (), (created_by, amount, created_at, type))

struct ChargeRow {
  std::optional<std::string> created_by;
  std::int64_t amount = 0;
  std::optional<std::int64_t> created_at;
};
BOOST_DESCRIBE_STRUCT(ChargeRow, (), (created_by, amount, created_at))

struct BillingRow {
  std::int64_t billed = 0;
  std::int64_t paid = 0;
  std::optional<std::int64_t> created_at;
};
BOOST_DESCRIBE_STRUCT(BillingRow, (), (billed, paid, created_at))

struct StaffRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> first_name;
  std::optional<std::string> surname;
  std::optional<std::string> email;
  std::optional<std::string> role;
  // The comparison in the statement runs on a coalesced text, so it yields true or false and never
  // null.
  bool has_signature = false;
  std::string plan_type;
  std::int64_t plan_value = 0;
};
BOOST_DESCRIBE_STRUCT(StaffRow, (),
                      (id, full_name, first_name, surname, email, role, has_signature, plan_type, plan_value))

std::expected<Performance, db::DbError> gather(db::Tx& tx, std::int64_t now_ms) {
  // Computed once and bound to each windowed statement, so all the lists begin at the same
  // instant.
  const std::string start = instant_text(now_ms - kWindowMs);
  Performance out;
  auto& data = out.data;

  // The binding below names the result sets in the order they are queued here. A statement added,
  // removed or moved needs the same change there, or a set would be read as another one's rows.
  auto sets = tx.pipeline(db::queued(kCompletedTests, start), db::queued(kLedger, start), db::queued(kCharges, start),
                          db::queued(kBilling, start), db::queued(kStaff));
  if (!sets) return std::unexpected(std::move(sets.error()));
  auto& [completed_rows, ledger_rows, charge_rows, billing_rows, staff_rows] = *sets;

  // Decoding is a second step that can fail although the statement itself succeeded, hence a check
  // for each set.
  auto completed = completed_rows.as<CompletedRow>();
  if (!completed) return std::unexpected(std::move(completed.error()));
  data.completed_tests.reserve(completed->size());
  for (auto& r : *completed) {
    if (r.profile_id && r.profile_id->empty()) r.profile_id.reset();
    // The values are matched by position to the wire type, whose order differs from that of
    // CompletedRow: the completion time comes second here and fifth there.
    data.completed_tests.push_back({std::move(r.test_name), r.completed_at, std::move(r.completed_by),
                                    std::move(r.profile_id), r.registered_at, std::move(r.department), r.price,
                                    r.commission_amount, std::move(r.commission_type), r.commission_value,
                                    r.average_cost, r.staff_bonus, r.patient_total, r.patient_discount});
  }

  auto ledger = ledger_rows.as<LedgerRow>();
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  data.ledger_transactions.reserve(ledger->size());
  for (auto& r : *ledger)
    data.ledger_transactions.push_back({r.created_at, std::move(r.created_by), std::move(r.type), r.amount});

  auto charges = charge_rows.as<ChargeRow>();
  if (!charges) return std::unexpected(std::move(charges.error()));
  data.external_charges.reserve(charges->size());
  for (auto& r : *charges) data.external_charges.push_back({r.created_at, std::move(r.created_by), r.amount});

  auto billing = billing_rows.as<BillingRow>();
  if (!billing) return std::unexpected(std::move(billing.error()));
  data.patient_billing.reserve(billing->size());
  for (auto& r : *billing) data.patient_billing.push_back({r.created_at, r.billed, r.paid});

  // Runs as its own statement after the pipeline, on the same transaction. Without an end it takes
  // everything from the start on, as the other windowed statements do.
  auto payments = read_insight_payments(tx, start, std::nullopt);
  if (!payments) return std::unexpected(std::move(payments.error()));
  data.visit_payments = std::move(*payments);

  auto staff = staff_rows.as<StaffRow>();
  if (!staff) return std::unexpected(std::move(staff.error()));
  out.staff.reserve(staff->size());
  for (auto& r : *staff) {
    // Only the full name is tidied; first name and surname go out as stored, and a missing full
    // name stays missing.
    if (r.full_name) r.full_name = api::rules::tidy_name(*r.full_name);
    out.staff.push_back({std::move(r.id), std::move(r.full_name), std::move(r.first_name), std::move(r.surname),
                         std::move(r.email), std::move(r.role), r.has_signature, std::move(r.plan_type), r.plan_value});
  }

  return out;
}

}  // namespace

// The administrator check comes first, so nothing is read for other callers. Errors from gather
// are database errors and are converted here, while those of the check and the letterhead already
// are ApiErrors and pass through.
std::expected<Performance, ApiError> read_insight_reports(db::Tx& tx, std::int64_t now_ms) {
  if (auto admin = caller_is_admin(tx); !admin) return std::unexpected(std::move(admin.error()));
  auto report = gather(tx, now_ms);
  if (!report) return std::unexpected(desk_internal_error(report.error()));
  auto letterhead = read_letterhead(tx);
  if (!letterhead) return std::unexpected(std::move(letterhead.error()));
  // The first dereference opens the successful result, the second the letterhead inside it, which
  // may be absent; the clinic then keeps its default.
  if (*letterhead) report->clinic = std::move(**letterhead);
  // Moves the rows out: the result's error type differs from report's, and a plain *report would
  // copy every list.
  return std::move(*report);
}

}  // namespace zizo::server::desk::insight
