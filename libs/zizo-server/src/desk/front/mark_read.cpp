#include "write.hpp"

namespace zizo::server::desk::front {

// The conversation's unread count is the sender's to change, once WhatsApp
// took the mark.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::MarkRead& command) {
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  if (blank(command.conversation_id)) return std::unexpected(no_conversation());
  return queue_for_conversation(ctx, staff, command.conversation_id, "mark_read", {});
}

}  // namespace zizo::server::desk::front
