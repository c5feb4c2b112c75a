/*
 * Entry point for a front-desk command given as a variant. It resolves the acting staff member
 * once, then picks the handler for the alternative held at run time and passes it the same
 * transaction and staff member. The handler's reply or error is returned unchanged.
 */
#include "front.hpp"
#include "write.hpp"

#include <chrono>
#include <variant>

namespace zizo::server::desk {

namespace front_command = api::desk::front::front_command;
using api::desk::front::FrontReply;

std::expected<FrontReply, ApiError> run(Context& ctx, const api::desk::front::FrontCommand& command) {
  auto staff = front::front_staff(ctx.tx, ctx.user_id);
  // Without a staff member no handler runs, whatever the command.
  if (!staff) return std::unexpected(std::move(staff.error()));
  return std::visit(
      [&](const auto& variant) -> std::expected<FrontReply, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, front_command::Book>) {
          // Only a booking is judged against the current time, so the clock is read in this arm
          // alone, rounded down to the microseconds that an Instant holds.
          auto now = std::chrono::floor<std::chrono::microseconds>(ctx.config.clock());
          return front::book(ctx.tx, *staff, variant, now);
        } else if constexpr (std::is_same_v<V, front_command::SetStatus>) {
          return front::set_status(ctx.tx, *staff, variant);
        } else if constexpr (std::is_same_v<V, front_command::RecordConsent>) {
          return front::record_consent(ctx.tx, *staff, variant);
        } else if constexpr (std::is_same_v<V, front_command::SendConfirmation>) {
          return front::send_confirmation(ctx.tx, *staff, variant);
        } else if constexpr (std::is_same_v<V, front_command::Reply>) {
          return front::reply(ctx.tx, *staff, variant);
        } else if constexpr (std::is_same_v<V, front_command::MarkRead>) {
          return front::mark_read(ctx.tx, *staff, variant);
        } else if constexpr (std::is_same_v<V, front_command::SendReport>) {
          return front::send_report(ctx.tx, *staff, variant);
        } else {
          // The last arm is checked at compile time: an alternative added to FrontCommand without
          // an arm above stops the build here instead of being handled as an opt-out.
          static_assert(std::is_same_v<V, front_command::OptOut>);
          return front::opt_out(ctx.tx, *staff, variant);
        }
      },
      static_cast<const api::desk::front::FrontCommand::variant&>(command));
}

}  // namespace zizo::server::desk
