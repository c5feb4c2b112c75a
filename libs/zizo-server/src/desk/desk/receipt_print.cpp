#include "cleaned.hpp"
#include "steps.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/server/auth/users.hpp"

#include <boost/describe/class.hpp>

#include <limits>

namespace zizo::server::desk::referrers {
namespace {

constexpr std::string_view kVisit =
    "select exists (select 1 from patients where id = $1 and organization_id = get_my_org_id()) as found";
// The visit's latest payment, locked so that two desks printing it at once
// number their copies one after the other. Rows of one settlement share
// their time; the last serial of them is the latest.
constexpr std::string_view kLatest = R"sql(
  select id::text as id, receipt_number from visit_payments
   where organization_id = get_my_org_id() and patient_id = $1
   order by created_at desc, receipt_serial desc nulls last limit 1
     for update
)sql";
constexpr std::string_view kHighest =
    "select max(copy_number) as copies from receipt_prints"
    " where organization_id = get_my_org_id() and visit_payment_id = $1::uuid";
constexpr std::string_view kRecord = R"sql(
  insert into receipt_prints (id, organization_id, visit_payment_id, receipt_number, copy_number, printed_at,
                              printed_by_profile_id, printed_by_name, reason, created_at)
  values ($1::uuid, get_my_org_id(), $2::uuid, $3, $4, $7::timestamptz, $5::uuid,
          (select full_name from profiles where id = $5::uuid), $6, $7::timestamptz)
)sql";

struct Payment {
  std::string id;
  std::optional<std::string> receipt_number;
};
BOOST_DESCRIBE_STRUCT(Payment, (), (id, receipt_number))

struct Found {
  bool found = false;
};
BOOST_DESCRIBE_STRUCT(Found, (), (found))

struct Copies {
  std::optional<std::int32_t> copies;
};
BOOST_DESCRIBE_STRUCT(Copies, (), (copies))

}  // namespace

std::expected<wire::DeskReply, ApiError> record_receipt_print(
    Context& ctx, const api::desk::desk_command::RecordReceiptPrint& command) {
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  const std::string_view user_id = ctx.user_id;
  // Another clinic's visit cannot be told from one that does not exist, and
  // neither gets a copy number.
  auto visit = tx.one<Found>(kVisit, command.visit_id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!visit->found) return std::unexpected(ApiError{ErrorCode::UnknownVisit, std::nullopt});
  auto payment = tx.one_or_none<Payment>(kLatest, command.visit_id);
  if (!payment) return std::unexpected(desk_internal_error(payment.error()));
  // Nothing paid yet: the slip prints as a first copy and nothing is kept.
  if (!*payment) return wire::desk_reply::PrintRecorded{1};
  auto& p = **payment;
  auto highest = tx.one<Copies>(kHighest, p.id);
  if (!highest) return std::unexpected(desk_internal_error(highest.error()));
  auto copy = highest->copies ? *highest->copies : 0;
  if (copy == std::numeric_limits<std::int32_t>::max())
    return std::unexpected(desk_internal_error(db::detail::mapping_error("copy number out of range")));
  ++copy;
  // A reason is kept only for a reprint.
  auto reason = copy == 1 ? std::nullopt : cleaned(command.reason);
  auto recorded =
      tx.query(kRecord, auth::random_uuid(), p.id, p.receipt_number.value_or(std::to_string(command.visit_id)), copy,
               std::string(user_id), reason, api::utc_millis_text(now));
  if (!recorded) return std::unexpected(desk_internal_error(recorded.error()));
  return wire::desk_reply::PrintRecorded{copy};
}

}  // namespace zizo::server::desk::referrers
