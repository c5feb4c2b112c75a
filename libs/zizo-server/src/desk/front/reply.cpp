#include "reply_guard.hpp"
#include "write.hpp"

namespace zizo::server::desk::front {

std::expected<FrontReply, ApiError> reply(db::Tx& tx, const FrontStaff& staff, const front_command::Reply& command) {
  if (blank(command.conversation_id)) return std::unexpected(no_conversation());
  auto text = guard_reply(command.text);
  if (!text) return std::unexpected(ApiError{ErrorCode::FrontRefused, std::string(text.error())});
  return queue_for_conversation(tx, staff, command.conversation_id, "reply", {{"text", std::move(*text)}});
}

}  // namespace zizo::server::desk::front
