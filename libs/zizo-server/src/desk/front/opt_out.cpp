/*
 * Withdraws a WhatsApp contact's consent at the desk. The number comes from the stored
 * conversation, not from the command, and one withdrawn row is added for each of the three
 * categories. An audit row for the whole act follows.
 */
#include "read.hpp"
#include "write.hpp"

#include "zizo/api/rules/phone.hpp"

#include <array>

namespace zizo::server::desk::front {

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::OptOut& command) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  auto found = read_inbox_thread(tx, command.conversation_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});
  const auto& conversation = (*found)->conversation;

  // When the conversation's wa_id yields no digits, no consent row is written, yet the audit row
  // is still added and the reply is Done.
  if (auto digits = api::rules::wa_phone_digits(std::string_view(conversation.wa_id))) {
    // The first refused row ends the command with its error, before the audit is written.
    for (std::string_view category : std::array<std::string_view, 3>{"service", "marketing", "referrer"}) {
      if (auto recorded = record_messaging_consent(ctx, staff, *digits, category, "withdrawn", "staff", std::nullopt);
          !recorded)
        return std::unexpected(std::move(recorded.error()));
    }
  }

  auto label = api::rules::display_phone(conversation.profile_name, conversation.wa_id);
  record_front_audit(tx, staff, "whatsapp.consent_withdrawn", "organization", staff.org_id, std::move(label));
  return api::desk::front::front_reply::Done{};
}

}  // namespace zizo::server::desk::front
