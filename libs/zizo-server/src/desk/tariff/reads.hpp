#pragma once
// The tariff reads, one per file, each on the request's transaction.

#include "frame.hpp"

#include "zizo/api/desk/tariff/tariff_answer.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::tariff {

// The clinic's referred visits with a commission assigned, registered within
// the bounds (each inclusive, read by the database as timestamps; none leaves
// that end open), newest first, each with its tests and its referrer.
std::expected<std::vector<wire::CommissionEntry>, ApiError> read_tariff_report(db::Tx& tx,
                                                                               const std::optional<std::string>& from,
                                                                               const std::optional<std::string>& to);

// Every doctor and facility with its referrals since `since` and what it is
// owed, sorted by name.
std::expected<wire::ReferrersData, ApiError> read_referrers(Context& ctx, std::string_view since);

// Whether the latest referrer consent recorded for the phone is a grant.
std::expected<bool, ApiError> read_referrer_consent(Context& ctx, std::string_view phone);

// The commission statement of the period, with the letterhead and the caller.
std::expected<wire::CommissionsData, ApiError> read_commissions(Context& ctx, const std::optional<std::string>& from,
                                                                const std::optional<std::string>& to);

}  // namespace zizo::server::desk::tariff
