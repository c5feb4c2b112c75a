#include "steps.hpp"
#include "visit.hpp"

#include "zizo/server/desk/setup_reads.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::desk {

namespace visit_query = api::desk::visit::visit_query;
namespace visit_answer = api::desk::visit::visit_answer;
using api::desk::visit::VisitAnswer;

std::expected<VisitAnswer, ApiError> run(Context& ctx, const api::desk::visit::VisitQuery& query) {
  return std::visit(
      [&](const auto& variant) -> std::expected<VisitAnswer, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, visit_query::PaymentMethods>) {
          auto settings = setup::organisation_settings(ctx.tx);
          if (!settings) return std::unexpected(std::move(settings.error()));
          return VisitAnswer{visit_answer::PaymentMethods{std::move(settings->payments.methods)}};
        } else {
          static_assert(std::is_same_v<V, visit_query::ResultDocument>);
          auto document = visit::result_document(ctx.tx, variant.visit_id);
          if (!document) return std::unexpected(std::move(document.error()));
          return VisitAnswer{visit_answer::ResultDocument{std::move(*document)}};
        }
      },
      static_cast<const api::desk::visit::VisitQuery::variant&>(query));
}

}  // namespace zizo::server::desk
