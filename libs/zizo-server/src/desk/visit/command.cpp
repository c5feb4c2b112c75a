/*
 * Hands a visit command to the handler for the alternative it holds, and returns that handler's
 * reply or error unchanged.
 */
#include "steps.hpp"
#include "visit.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::desk {

namespace visit_command = api::desk::visit::visit_command;
using api::desk::visit::VisitReply;

std::expected<VisitReply, ApiError> run(Context& ctx, const api::desk::visit::VisitCommand& command) {
  return std::visit(
      [&](const auto& variant) -> std::expected<VisitReply, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, visit_command::SettleBalance>) {
          return visit::settle_balance(ctx, variant);
        } else {
          // An alternative added to VisitCommand without its own branch stops the build here
          // instead of falling through to the e-mail handler.
          static_assert(std::is_same_v<V, visit_command::EmailReport>);
          return visit::email_report(ctx, variant);
        }
      },
      static_cast<const api::desk::visit::VisitCommand::variant&>(command));
}

}  // namespace zizo::server::desk
