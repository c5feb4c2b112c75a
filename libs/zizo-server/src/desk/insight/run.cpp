/*
 * Answers the four insight reads by passing the request's transaction to the function behind each.
 * Today and Performance count back from the context's clock, turned into milliseconds;
 * Reconciliation uses the edges in its query, and CommissionAgeing is given no time.
 */
#include "insight.hpp"

#include "instant.hpp"

#include "../answered.hpp"

#include "zizo/server/desk/insight.hpp"

#include <utility>

namespace zizo::server::desk {

std::expected<insight_answer::Today, ApiError> run(Context& ctx, const insight_query::Today&) {
  return answered<insight_answer::Today>(insight::read_insight_today(ctx.tx, insight::millis_of(ctx.now())));
}

std::expected<insight_answer::Performance, ApiError> run(Context& ctx, const insight_query::Performance&) {
  // Already yields the answer type, so it is returned without `answered`.
  return insight::read_insight_reports(ctx.tx, insight::millis_of(ctx.now()));
}

std::expected<insight_answer::Reconciliation, ApiError> run(Context& ctx, const insight_query::Reconciliation& query) {
  return answered<insight_answer::Reconciliation>(insight::read_reconciliation(ctx.tx, query.from_ms, query.to_ms));
}

std::expected<insight_answer::CommissionAgeing, ApiError> run(Context& ctx, const insight_query::CommissionAgeing&) {
  return answered<insight_answer::CommissionAgeing>(insight::read_commission_ageing(ctx.tx));
}

}  // namespace zizo::server::desk
