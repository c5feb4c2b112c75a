#pragma once
// The commission commands: settling the commissions of chosen visits with a
// reference, putting settled ones back to pending, and recording a payout to
// a referrer with the clinic's next voucher number.

#include "frame.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zizo::server::desk::tariff {

// Every listed visit ($1, bigint[]) of the clinic, and whether this statement
// paid it with the notes $2: one already paid (here or by a payout) is left as
// it was. The benchmark runs it as the settlement does.
inline constexpr std::string_view kSettleCommissions = R"sql(
with paid as (
  update patients set commission_status = 'paid', commission_paid_at = now(), commission_paid_notes = $2
  where organization_id = get_my_org_id() and id = any($1) and commission_status is distinct from 'paid'
  returning id
)
select p.id, exists (select 1 from paid where paid.id = p.id) as settled
from patients p where p.organization_id = get_my_org_id() and p.id = any($1)
)sql";

// Marks the listed visits paid, each at most once; the others are reported
// as failed. One audit entry for the whole settlement.
Reply settle_commissions(Context& ctx, std::span<const wire::SettlePair> visits, std::string_view reference,
                         std::string_view label);
// All the listed visits back to pending, or none of them; an audit entry per pair.
Reply reverse_commissions(Context& ctx, std::span<const wire::ReversePair> visits, std::string_view reason,
                          const std::optional<std::string>& reverses_id);
// One payout row that must pay every visit it names.
Reply record_payout(Context& ctx, const wire::PayoutInput& payout);

}  // namespace zizo::server::desk::tariff
