// The dashboard's read: sixteen statements one after another on the request's
// transaction, then the merges. It counts nothing; the desk derives its
// figures from the rows.

#include "instant.hpp"
#include "today_rows.hpp"

#include "zizo/server/desk/insight.hpp"

#include <boost/describe/class.hpp>

#include <limits>
#include <string>
#include <string_view>

namespace zizo::server::desk::insight {
namespace {

using wire::TodayPayload;

// 5,270,400,000 ms, beyond 32 bits, so the LL is needed here as well.
constexpr std::int64_t kTodayWindowMs = 61LL * 24 * 60 * 60 * 1000;
// Bound as $2 where a list is to come whole, so that one statement form serves limited and
// unlimited lists.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
// One row more than the cap, so that a full list can be told from a cut one. Were the cap 3, the
// limit would be 4: three rows back mean that is all, four mean there is more.
constexpr std::int64_t kCapProbe = static_cast<std::int64_t>(kOpenWorkCap) + 1;
// Bound as $3 and searched for literally, case included, so it must match the text in the notes
// letter for letter.
constexpr std::string_view kAcknowledged = "[Critical value acknowledged by";

// The visit statement's and the test statement's head, up to their condition.
constexpr std::string_view kVisitHead =
    "select p.id::text as id, coalesce(p.slip_number, '') as slip_number, p.first_name, p.surname, p.referred_by,\n"
    "p.referring_doctor_id::text as referring_doctor_id, p.referring_facility_id::text as referring_facility_id,\n"
    "coalesce(p.commission_assigned, false) as commission_assigned,\n"
    "coalesce(kobo_of(p.commission_amount), 0) as commission_amount, p.commission_status,\n"
    "coalesce(kobo_of(p.net_amount), 0) as net_amount, coalesce(kobo_of(p.paid_amount), 0) as "
    "paid_amount,\n"
    "coalesce(p.payment_status, 'paid') as payment_status, p.payment_method, "
    "(extract(epoch from p.registered_at) * 1000)::bigint as registered_at from patients p\n"
    "where p.organization_id = get_my_org_id() and ";

// The inner join drops a test without its patient. The notes stay in the database: only whether
// they contain the marker $3 comes back, and null notes count as not acknowledged. The text ends
// in an open "and", so a condition has to follow.
constexpr std::string_view kTestHead =
    "select t.id::text as id, t.patient_id::text as patient_id, t.test_name, t.department, t.status,\n"
    "t.completed_by, t.completed_by_profile_id::text as completed_by_profile_id,\n"
    "(extract(epoch from t.completed_at) * 1000)::bigint as completed_at, "
    "coalesce(kobo_of(t.price), 0) as price,\n"
    "coalesce(kobo_of(t.commission_amount), 0) as commission_amount,\n"
    "t.results::text as results, position($3::text in coalesce(t.notes, '')) > 0 as acknowledged,\n"
    "(extract(epoch from p.registered_at) * 1000)::bigint as registered_at, p.first_name, p.surname, "
    "coalesce(p.slip_number, '') as slip_number\n"
    "from patient_tests t join patients p on p.id = t.patient_id\n"
    "where t.organization_id = get_my_org_id() and ";

// A list statement: its head, a condition and an order, limited by $2.
std::string listed(std::string_view head, std::string_view condition, std::string_view order) {
  // $2 is fixed here as the limit, which leaves $1 for the start. The parts become SQL as they
  // stand, so pass constants only, never text from a request.
  return std::string(head) + std::string(condition) + " " + std::string(order) + " limit $2";
}

// A parameter cannot stand for a table name, so the name is joined into the text; the two callers
// below pass literals.
std::string referrer_statement(std::string_view table) {
  return "select id::text as id, name, coalesce(is_active, false) as is_active from " + std::string(table) +
         " where organization_id = get_my_org_id()";
}

// The strings are built at program start from constexpr parts, which are ready before any dynamic
// initialization.
const std::string kWindowVisits =
    listed(kVisitHead, "p.registered_at >= $1::timestamptz", "order by p.registered_at, p.id");
// Open work has no window: a visit unpaid for a year is still listed. The test of $1 for null only
// keeps the parameter in use, so that all the visit statements take the same two and PostgreSQL
// can tell its type. Newest first means that the limit cuts off the oldest; a null payment status
// counts as paid.
const std::string kUnpaidVisits =
    listed(kVisitHead, "coalesce(p.payment_status, 'paid') <> 'paid' and $1::timestamptz is not null",
           "order by p.registered_at desc");
// Oldest first, the reverse of the unpaid list, so here the limit cuts off the newest visits.
const std::string kPendingCommissionVisits = listed(
    kVisitHead, "p.commission_assigned = true and p.commission_status = 'pending' and $1::timestamptz is not null",
    "order by p.registered_at asc");
// Goes by the completion time alone and not by status. A test with a recent completion time and
// another status therefore appears both here and among the unfinished ones.
const std::string kTodayCompletedTests =
    listed(kTestHead, "t.completed_at >= $1::timestamptz", "order by t.completed_at, t.id");
// Ordered by the visit's registration, the longest waiting first. A null status satisfies no
// comparison, so such a test is not listed.
const std::string kUnfinishedTests =
    listed(kTestHead, "t.status <> 'completed' and $1::timestamptz is not null", "order by p.registered_at asc");
const std::string kDoctors = referrer_statement("referring_doctors");
const std::string kFacilities = referrer_statement("referring_facilities");

// Unlike the performance report's ledger, this keeps entries without an author.
constexpr std::string_view kTodayLedger =
    "select (extract(epoch from created_at) * 1000)::bigint as created_at, type, coalesce(kobo_of(amount), "
    "0) as amount, created_by::text as created_by\n"
    "from billing_ledger_transactions where organization_id = get_my_org_id() and created_at >= $1::timestamptz\n"
    "order by created_at, id";

constexpr std::string_view kTodayCharges =
    "select (extract(epoch from created_at) * 1000)::bigint as created_at, coalesce(kobo_of(amount), 0) "
    "as amount, department, created_by::text as created_by\n"
    "from external_department_charges where organization_id = get_my_org_id() and created_at >= $1::timestamptz\n"
    "order by created_at, id";

constexpr std::string_view kTodayStaff =
    "select id::text as id, full_name, role, coalesce(signature_url, '') <> '' as has_signature\n"
    "from profiles where organization_id = get_my_org_id()";

// A test whose is_active is null is not listed; only an explicit false counts.
constexpr std::string_view kSwitchedOffTests =
    "select id::text as id, name, department from custom_tests where organization_id = get_my_org_id() and "
    "is_active = false";

// to_regclass gives null for a table that does not exist, where selecting from it would raise an
// error and abort the transaction.
constexpr std::string_view kInvitationsTable = "select to_regclass('public.invitations') is not null as present";

// Expired invitations are included; expires_at goes along so that the reader can tell them apart.
constexpr std::string_view kOpenInvitations =
    "select id::text as id, email, role, (extract(epoch from expires_at) * 1000)::bigint as expires_at from "
    "invitations\n"
    "where organization_id = get_my_org_id() and accepted_at is null";

struct TodayLedgerRow {
  std::optional<std::int64_t> created_at;
  std::optional<std::string> type;
  std::int64_t amount = 0;
  std::optional<std::string> created_by;
};
BOOST_DESCRIBE_STRUCT(TodayLedgerRow, (), (created_at, type, amount, created_by))

struct TodayChargeRow {
  std::optional<std::int64_t> created_at;
  std::int64_t amount = 0;
  std::optional<std::string> department;
  std::optional<std::string> created_by;
};
BOOST_DESCRIBE_STRUCT(TodayChargeRow, (), (created_at, amount, department, created_by))

struct TodayStaffRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  bool has_signature = false;
};
BOOST_DESCRIBE_STRUCT(TodayStaffRow, (), (id, full_name, role, has_signature))

struct ReferrerRow {
  std::string id;
  std::optional<std::string> name;
  bool is_active = false;
};
BOOST_DESCRIBE_STRUCT(ReferrerRow, (), (id, name, is_active))

struct SwitchedOffRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> department;
};
BOOST_DESCRIBE_STRUCT(SwitchedOffRow, (), (id, name, department))

struct PresentRow {
  bool present = false;
};
BOOST_DESCRIBE_STRUCT(PresentRow, (), (present))

struct InviteRow {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> role;
  std::optional<std::int64_t> expires_at;
};
BOOST_DESCRIBE_STRUCT(InviteRow, (), (id, email, role, expires_at))

std::expected<std::vector<VisitRow>, db::DbError> read_today_visits(db::Tx& tx, const std::string& statement,
                                                                    const std::string& start, std::int64_t limit) {
  // Bound in order: the start as $1, the limit as $2.
  return tx.rows<VisitRow>(statement, start, limit);
}

std::expected<std::vector<TestRow>, db::DbError> read_today_tests(db::Tx& tx, const std::string& statement,
                                                                  const std::string& start, std::int64_t limit) {
  // The marker must stay third, since the test head refers to it as $3.
  return tx.rows<TestRow>(statement, start, limit, kAcknowledged);
}

// Reads doctors and facilities alike, as both statements come from referrer_statement. Inactive
// referrers are kept with their flag, and a null name becomes the empty text.
std::expected<std::vector<wire::TodayReferrerRow>, db::DbError> read_today_referrers(db::Tx& tx,
                                                                                     const std::string& statement) {
  auto rows = tx.rows<ReferrerRow>(statement);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<wire::TodayReferrerRow> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back({std::move(r.id), std::move(r.name).value_or(""), r.is_active});
  return out;
}

// The whole read; any failed statement ends it.
std::expected<TodayPayload, db::DbError> gather_today(db::Tx& tx, std::int64_t now_ms) {
  // Counted back from the one instant the caller passed, so every windowed list begins at the same
  // edge.
  const std::string start = instant_text(now_ms - kTodayWindowMs);
  TodayPayload out;

  auto window = read_today_visits(tx, kWindowVisits, start, kNoLimit);
  if (!window) return std::unexpected(std::move(window.error()));
  // The start does not narrow this list or the next one; the probe limit bounds them instead.
  auto unpaid = read_today_visits(tx, kUnpaidVisits, start, kCapProbe);
  if (!unpaid) return std::unexpected(std::move(unpaid.error()));
  auto pending = read_today_visits(tx, kPendingCommissionVisits, start, kCapProbe);
  if (!pending) return std::unexpected(std::move(pending.error()));
  auto completed = read_today_tests(tx, kTodayCompletedTests, start, kNoLimit);
  if (!completed) return std::unexpected(std::move(completed.error()));
  // Fetched without a limit, unlike the open visits; whether this list was cut is reported by
  // merge_tests below.
  auto unfinished = read_today_tests(tx, kUnfinishedTests, start, kNoLimit);
  if (!unfinished) return std::unexpected(std::move(unfinished.error()));

  // Both flags have to be set before the lists are moved into merge_visits, since their sizes mean
  // nothing afterwards. Exactly kOpenWorkCap rows is not truncated; one more is.
  out.truncated.unpaid = unpaid->size() > kOpenWorkCap;
  out.truncated.pending_commission = pending->size() > kOpenWorkCap;
  // The three lists can overlap: a visit registered yesterday, unpaid and with its commission
  // pending, arrives in each of them.
  out.visits = merge_visits(std::move(*window), std::move(*unpaid), std::move(*pending));
  auto tests = merge_tests(std::move(*completed), std::move(*unfinished));
  out.tests = std::move(tests.tests);
  out.truncated.unfinished = tests.truncated;

  auto ledger = tx.rows<TodayLedgerRow>(kTodayLedger, start);
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  // The window condition already excludes a null created_at, so the 0 only satisfies the plain
  // integer of the payload.
  for (auto& r : *ledger)
    out.ledger.push_back({r.created_at.value_or(0), std::move(r.type).value_or(""), r.amount, std::move(r.created_by)});

  auto charges = tx.rows<TodayChargeRow>(kTodayCharges, start);
  if (!charges) return std::unexpected(std::move(charges.error()));
  for (auto& r : *charges)
    out.charges.push_back(
        {r.created_at.value_or(0), r.amount, std::move(r.department).value_or(""), std::move(r.created_by)});

  auto staff = tx.rows<TodayStaffRow>(kTodayStaff);
  if (!staff) return std::unexpected(std::move(staff.error()));
  for (auto& r : *staff)
    out.staff.push_back({std::move(r.id), std::move(r.full_name), std::move(r.role), r.has_signature});

  auto doctors = read_today_referrers(tx, kDoctors);
  if (!doctors) return std::unexpected(std::move(doctors.error()));
  out.doctors = std::move(*doctors);
  auto facilities = read_today_referrers(tx, kFacilities);
  if (!facilities) return std::unexpected(std::move(facilities.error()));
  out.facilities = std::move(*facilities);

  // The switched-off custom tests are what the payload carries as pending_tests.
  auto switched_off = tx.rows<SwitchedOffRow>(kSwitchedOffTests);
  if (!switched_off) return std::unexpected(std::move(switched_off.error()));
  for (auto& r : *switched_off)
    out.pending_tests.push_back(
        {std::move(r.id), std::move(r.name).value_or(""), std::move(r.department).value_or("")});

  auto invitations = tx.one<PresentRow>(kInvitationsTable);
  if (!invitations) return std::unexpected(std::move(invitations.error()));
  // Asked first because a failed statement would end the whole read. Without the table, invites
  // stays unset.
  if (invitations->present) {
    auto open = tx.rows<InviteRow>(kOpenInvitations);
    if (!open) return std::unexpected(std::move(open.error()));
    // Set before the loop, so a table without open invitations gives an empty list, distinct from
    // the unset one for a missing table.
    auto& invites = out.invites.emplace();
    for (auto& r : *open)
      invites.push_back(
          {std::move(r.id), std::move(r.email).value_or(""), std::move(r.role).value_or(""), r.expires_at});
  }
  return out;
}

}  // namespace

// Nothing is read before the administrator check passes. That check's error goes back as it is,
// while a database error from any of the statements is turned into the desk's internal error.
std::expected<TodayPayload, ApiError> read_insight_today(db::Tx& tx, std::int64_t now_ms) {
  if (auto admin = caller_is_admin(tx); !admin) return std::unexpected(std::move(admin.error()));
  auto payload = gather_today(tx, now_ms);
  if (!payload) return std::unexpected(desk_internal_error(payload.error()));
  // Moved, as payload carries another error type and its lists would otherwise be copied.
  return std::move(*payload);
}

}  // namespace zizo::server::desk::insight
