/*
 * Routes the desk's small requests to the function that serves them. One run answers a query for a
 * visit's slip, the other picks the referrers function for a command at compile time. Both work in
 * the transaction the context holds and pass a step's error back unchanged.
 */
#include "referrers.hpp"
#include "steps.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::desk {

namespace desk_command = api::desk::desk_command;
using api::desk::referrers::DeskAnswer;
using api::desk::referrers::DeskReply;

std::expected<DeskAnswer, ApiError> run(Context& ctx, const api::desk::referrers::DeskQuery& query) {
  // std::get throws when the query holds another alternative, so a new kind of query needs its own
  // branch before this line.
  const auto& slip = std::get<api::desk::referrers::desk_query::Slip>(query);
  auto read = referrers::read_desk_slip(ctx.tx, slip.visit_id);
  if (!read) return std::unexpected(std::move(read.error()));
  return DeskAnswer{api::desk::referrers::desk_answer::Slip{std::move(*read)}};
}

std::expected<DeskReply, ApiError> run(Context& ctx, const api::desk::DeskCommand& command) {
  return std::visit(
      [&](const auto& variant) -> std::expected<DeskReply, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, desk_command::AddDoctor>) {
          return referrers::add_doctor(ctx.tx, variant);
        } else if constexpr (std::is_same_v<V, desk_command::AddFacility>) {
          return referrers::add_facility(ctx.tx, variant);
        } else {
          // A command kind added without a branch above stops the build here instead of being
          // treated as a receipt print.
          static_assert(std::is_same_v<V, desk_command::RecordReceiptPrint>);
          return referrers::record_receipt_print(ctx.tx, ctx.user_id, variant);
        }
      },
      static_cast<const api::desk::DeskCommand::variant&>(command));
}

}  // namespace zizo::server::desk
