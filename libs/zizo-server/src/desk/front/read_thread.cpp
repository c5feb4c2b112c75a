#include "read.hpp"
#include "common.hpp"
#include "rows.hpp"

#include <algorithm>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kGone = "That conversation is not in this clinic.";

constexpr std::string_view kMessages =
    R"sql(select id::text, direction, body, status, error, to_char(created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), created_by_name from whatsapp_messages
          where organization_id = get_my_org_id() and conversation_id = zizo_uuid($1)
          order by created_at desc limit 200)sql";

// Matched on the conversation's own id, as the reply command queues it.
constexpr std::string_view kPending =
    R"sql(select id::text, coalesce(payload->>'text', ''), to_char(requested_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), requested_by_name, status, result from whatsapp_requests
          where organization_id = get_my_org_id() and kind = 'reply' and status <> 'done'
            and payload @> jsonb_build_object('conversationId', $1::text)
          order by requested_at asc)sql";

}  // namespace

std::expected<front_api::front_answer::Thread, ApiError> read_thread(db::Tx& tx, std::string_view id) {
  auto found = read_inbox_thread(tx, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(ApiError{ErrorCode::FrontRefused, std::string(kGone)});
  auto& [conversation, window_open] = **found;

  auto consent = service_consent_status(tx, conversation.wa_id);
  if (!consent) return std::unexpected(std::move(consent.error()));
  auto messages = rows_by_position<front_api::Message>(tx, kMessages, id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  std::reverse(messages->begin(), messages->end());
  auto pending = rows_by_position<front_api::Pending>(tx, kPending, conversation.id);
  if (!pending) return std::unexpected(std::move(pending.error()));

  return front_api::front_answer::Thread{
      {std::move(conversation), window_open, std::move(*consent), std::move(*messages), std::move(*pending)}};
}

}  // namespace zizo::server::desk::front
