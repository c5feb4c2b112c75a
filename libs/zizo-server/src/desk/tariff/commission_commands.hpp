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

// Marks the listed visits paid, each at most once; the others are reported
// as failed. One audit entry for the whole settlement.
Reply settle_commissions(db::Tx& tx, const TariffCaller& caller, std::span<const wire::SettlePair> visits,
                         std::string_view reference, std::string_view label);
// All the listed visits back to pending, or none of them; an audit entry per pair.
Reply reverse_commissions(db::Tx& tx, const TariffCaller& caller, std::span<const wire::ReversePair> visits,
                          std::string_view reason, const std::optional<std::string>& reverses_id);
// One payout row that must pay every visit it names.
Reply record_payout(db::Tx& tx, const TariffCaller& caller, const wire::PayoutInput& payout);

}  // namespace zizo::server::desk::tariff
