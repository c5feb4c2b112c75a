#include "insight.hpp"

#include "instant.hpp"

#include "zizo/server/desk/insight.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace zizo::server::desk {
namespace {

namespace wire = api::desk::insight;
namespace query = api::desk::insight::insight_query;
namespace answer = api::desk::insight::insight_answer;

template <class Answer, class Read>
std::expected<wire::InsightAnswer, ApiError> answered(Read read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return Answer{std::move(*read)};
}

}  // namespace

std::expected<wire::InsightAnswer, ApiError> run(Context& ctx, const wire::InsightQuery& request) {
  return std::visit(
      [&](const auto& variant) -> std::expected<wire::InsightAnswer, ApiError> {
        using V = std::remove_cvref_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, query::Today>) {
          return answered<answer::Today>(insight::read_insight_today(ctx.tx, insight::now_ms()));
        } else if constexpr (std::is_same_v<V, query::Performance>) {
          return insight::read_insight_reports(ctx.tx, insight::now_ms());
        } else if constexpr (std::is_same_v<V, query::Reconciliation>) {
          return answered<answer::Reconciliation>(insight::read_reconciliation(ctx.tx, variant.from_ms, variant.to_ms));
        } else {
          return answered<answer::CommissionAgeing>(insight::read_commission_ageing(ctx.tx));
        }
      },
      static_cast<const wire::InsightQuery::variant&>(request));
}

std::expected<wire::InsightReply, ApiError> run(Context& ctx, const wire::InsightCommand& command) {
  return std::visit(
      [&](const auto& variant) { return insight::set_performance_commission(ctx.tx, ctx.user_id, variant); },
      static_cast<const wire::InsightCommand::variant&>(command));
}

}  // namespace zizo::server::desk
