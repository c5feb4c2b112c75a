// The payment reconciliation of a window the desk chooses: the payments the
// statement keeps, summed by the shared rule.

#include "instant.hpp"
#include "payments.hpp"

#include "zizo/api/billing/reconciliation.hpp"
#include "zizo/server/desk/insight.hpp"

#include <utility>
#include <vector>

namespace zizo::server::desk::insight {

// The administrator check precedes the window check, so another caller gets the refusal even for a
// bad window.
std::expected<wire::Reconciliation, ApiError> read_reconciliation(db::Tx& tx, std::int64_t from_ms,
                                                                  std::int64_t to_ms) {
  if (auto admin = caller_is_admin(tx); !admin) return std::unexpected(std::move(admin.error()));
  // Equal edges are refused too: from 1000 to 1000 is a half-open window that holds no instant.
  if (to_ms <= from_ms) return std::unexpected(ApiError{ErrorCode::Internal, "the window ends before it starts"});
  // With an end given, a payment received exactly at to_ms is left out.
  auto payments = read_insight_payments(tx, instant_text(from_ms), instant_text(to_ms));
  if (!payments) return std::unexpected(desk_internal_error(payments.error()));
  std::vector<api::billing::PaymentRow> rows;
  rows.reserve(payments->size());
  for (auto& p : *payments)
    rows.push_back({p.received_at, std::move(p.method), std::move(p.received_by_profile_id),
                    std::move(p.received_by_name), p.amount});
  // The rule receives the same two edges that selected the rows, in milliseconds.
  return wire::reconciliation_of(api::billing::reconcile_payments(rows, from_ms, to_ms));
}

}  // namespace zizo::server::desk::insight
