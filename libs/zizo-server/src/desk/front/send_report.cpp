#include "write.hpp"

#include "zizo/api/unicode.hpp"

namespace zizo::server::desk::front {

// The visit is the sender's to find by its slip number.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SendReport& command) {
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  if (blank(command.conversation_id)) return std::unexpected(no_conversation());
  if (blank(command.slip_number))
    return std::unexpected(ApiError{ErrorCode::FrontRefused, "Enter the slip number of the visit."});
  return queue_for_conversation(ctx, staff, command.conversation_id, "send_report",
                                {{"slipNumber", api::unicode::trim(command.slip_number)}});
}

}  // namespace zizo::server::desk::front
