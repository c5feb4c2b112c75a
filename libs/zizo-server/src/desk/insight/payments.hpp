#pragma once
// The visit payments of a window, read by the performance report and the
// reconciliation alike.

#include "zizo/api/desk/insight/performance.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::insight {

// The payments received at or after `start` and, when there is an end, before
// it (instant texts), earliest first, ties by the payment's id.
std::expected<std::vector<api::desk::insight::VisitPayment>, db::DbError> read_insight_payments(
    db::Tx& tx, const std::string& start, const std::optional<std::string>& end);

}  // namespace zizo::server::desk::insight
