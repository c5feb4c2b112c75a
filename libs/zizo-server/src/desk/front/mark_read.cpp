#include "write.hpp"

namespace zizo::server::desk::front {

// The conversation's unread count is the sender's to change, once WhatsApp
// took the mark.
std::expected<FrontReply, ApiError> mark_read(db::Tx& tx, const FrontStaff& staff,
                                              const front_command::MarkRead& command) {
  if (blank(command.conversation_id)) return std::unexpected(no_conversation());
  return queue_for_conversation(tx, staff, command.conversation_id, "mark_read", {});
}

}  // namespace zizo::server::desk::front
