/*
 * Checks a typed reply and queues it for its conversation, stopping at the first check that fails.
 */
#include "reply_guard.hpp"
#include "write.hpp"

namespace zizo::server::desk::front {

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::Reply& command) {
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  if (blank(command.conversation_id)) return std::unexpected(no_conversation());
  auto text = guard_reply(command.text);
  if (!text) return std::unexpected(ApiError{ErrorCode::FrontRefused, std::string(text.error())});
  // Queues the trimmed text that guard_reply gave back, under the key "text" that kThreadPending
  // reads.
  return queue_for_conversation(ctx, staff, command.conversation_id, "reply", {{"text", std::move(*text)}});
}

}  // namespace zizo::server::desk::front
