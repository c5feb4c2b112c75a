/*
 * Writes off some or all of what a visit owes. The visit's balances, the clinic's approval
 * threshold and the second person are read first and judged together by `write_off_check`; a
 * request that passes becomes a row for `write_off_and_audit`. These reads take no lock, so the
 * balance may have moved by the time the row is applied, and `apply_write_off` has the last word.
 */
#include "frame.hpp"
#include "reads.hpp"
#include "write_off_rows.hpp"

#include "zizo/api/rules/write_off_check.hpp"
#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>

namespace zizo::server::desk::records {
namespace {

using api::rules::Kobo;

// Amounts are read in kobo, and a missing one counts as zero.
constexpr std::string_view kWriteOffVisit = R"sql(
  select slip_number, patient_profile_id,
         coalesce(kobo_of(net_amount), 0) as net, coalesce(kobo_of(paid_amount), 0) as paid,
         coalesce(kobo_of(written_off_amount), 0) as written_off
    from patients where id = $1 and organization_id = get_my_org_id()
)sql";

// Unlike the visit's amounts, a null threshold is not turned into zero: it stays null and reaches
// the check as no limit.
constexpr std::string_view kThreshold = R"sql(
  select kobo_of(write_off_approval_threshold) as threshold
    from organizations where id = get_my_org_id()
)sql";

// A second person: a member of the caller's clinic other than the caller.
constexpr std::string_view kApprover = R"sql(
  select id::text as id, full_name, email from profiles
   where id = zizo_uuid($1) and organization_id = get_my_org_id() and id <> auth.uid()
)sql";

struct Visit {
  std::optional<std::string> slip_number;
  std::optional<std::int64_t> patient_profile_id;
  std::int64_t net = 0;
  std::int64_t paid = 0;
  std::int64_t written_off = 0;
};
BOOST_DESCRIBE_STRUCT(Visit, (), (slip_number, patient_profile_id, net, paid, written_off))

struct Threshold {
  std::optional<std::int64_t> threshold;
};
BOOST_DESCRIBE_STRUCT(Threshold, (), (threshold))

// What the visit still owes before this write-off; the database checks again
// under the visit's lock.
Kobo owing(const Visit& visit) {
  using api::rules::saturating_sub;
  // With net 500000, paid 300000 and 50000 written off, 150000 is owed. Had 600000 been paid, the
  // result would be -150000, which the maximum turns into 0.
  return std::max<Kobo>(0, saturating_sub(saturating_sub(visit.net, visit.paid), visit.written_off));
}

// The approver named by the desk when they are someone else of this clinic,
// named as the approvers read names them; none otherwise.
std::expected<std::optional<wire::Approver>, ApiError> counted_approver(db::Tx& tx,
                                                                        const std::optional<wire::Approver>& named) {
  if (!named || named->id.empty()) return std::nullopt;
  auto member = tx.one_or_none<MemberRow>(kApprover, named->id);
  if (!member) return std::unexpected(desk_internal_error(member.error()));
  // Naming oneself, a stranger or a member of another clinic is no error here. It counts as having
  // no second person, and the check decides whether one was needed.
  if (!*member) return std::nullopt;
  // The name comes from the stored profile, not from the one the desk sent along.
  return wire::Approver{std::move((*member)->id), approver_name((*member)->full_name, (*member)->email)};
}

}  // namespace

std::expected<wire::RecordsReply, ApiError> write_off(Context& ctx, const wire::WriteOff& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  // Only parsed, not looked up with `clinic_visit`: `kWriteOffVisit` makes the clinic check itself
  // while it reads the balances.
  auto visit_id = parse_visit_id(request.visit_id);
  if (!visit_id) return std::unexpected(std::move(visit_id.error()));
  auto visit = tx.one_or_none<Visit>(kWriteOffVisit, *visit_id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!*visit) return std::unexpected(kNotInClinic);
  auto threshold = tx.one_or_none<Threshold>(kThreshold);
  if (!threshold) return std::unexpected(desk_internal_error(threshold.error()));
  // Empty both when no organization row is found and when its threshold is null.
  std::optional<Kobo> limit = *threshold ? (*threshold)->threshold : std::nullopt;
  auto approver = counted_approver(tx, request.approved_by);
  if (!approver) return std::unexpected(std::move(approver.error()));

  auto problems = api::rules::write_off_check(request.amount, owing(**visit),
                                              api::rules::write_off_category_known(request.category), request.reason,
                                              limit, approver->has_value());
  // Several rules may be broken at once; the desk is told only the first.
  if (!problems.empty()) return std::unexpected(ApiError{ErrorCode::RecordsRefused, problems.front().message});

  // Without a second person the caller answers for the write-off.
  NewWriteOff row{std::to_string(*visit_id),
                  (*visit)->patient_profile_id,
                  request.amount,
                  request.category,
                  std::string(api::unicode::trim(request.reason)),
                  *approver ? (*approver)->id : actor.user_id,
                  *approver ? std::optional<std::string>((*approver)->name) : actor.full_name,
                  std::nullopt};
  // The audit entry is labelled with the slip number, which may be absent; a reinstatement uses
  // the visit id instead.
  auto total = write_off_and_audit(tx, actor, now, row, "debt.written_off", (*visit)->slip_number);
  if (!total) return std::unexpected(std::move(total.error()));
  return wire::records_reply::WrittenOff{*total};
}

}  // namespace zizo::server::desk::records
