#pragma once
// The administrator's management reads and the performance commission plan.
// Every read and the command begin with caller_is_admin, before any argument
// is looked at. The reads take the instant they count back from, so that the
// desk and its tests see the same window edges. Blocking: the database.

#include "zizo/api/desk/insight/insight_answer.hpp"
#include "zizo/api/desk/insight/insight_command.hpp"
#include "zizo/api/desk/insight/insight_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace zizo::server::desk::insight {

namespace wire = api::desk::insight;

// Success for a caller whose profile has the role admin; NotAllowed without a
// detail for anyone else.
std::expected<void, ApiError> caller_is_admin(db::Tx& tx);

// The dashboard: the visits, completed tests, ledger rows and charges of the
// 61 days before `now_ms`, open work of any age capped at 500 a list, and the
// clinic's reference lists.
std::expected<wire::TodayPayload, ApiError> read_insight_today(db::Tx& tx, std::int64_t now_ms);

// The staff performance report: the rows of the 365 days before `now_ms`, the
// staff with their plans and the letterhead.
std::expected<wire::insight_answer::Performance, ApiError> read_insight_reports(db::Tx& tx, std::int64_t now_ms);

// What was received from `from_ms` (included) to `to_ms` (excluded).
std::expected<wire::Reconciliation, ApiError> read_reconciliation(db::Tx& tx, std::int64_t from_ms, std::int64_t to_ms);

// Every visit of the clinic with a referral commission assigned.
std::expected<std::vector<wire::AgeEntry>, ApiError> read_commission_ageing(db::Tx& tx);

// Sets a staff member's plan for the caller and records the change in the
// audit log at the server's time; a failed audit row never fails the command.
std::expected<wire::InsightReply, ApiError> run(Context& ctx,
                                                const wire::insight_command::SetPerformanceCommission& command);

}  // namespace zizo::server::desk::insight
