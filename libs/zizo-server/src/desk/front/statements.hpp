#pragma once
// The statements of the front desk's inbox reads, word for word, kept in one
// place so that the benchmark runs the very text the reads run. Each keeps to
// the caller's clinic; ids from the desk are compared through zizo_uuid.

#include <string>
#include <string_view>

namespace zizo::server::desk::front {

// The newest service consent of a phone ($1, WhatsApp digits).
// Two consents recorded at the same instant (the server's clock is a test's
// fixed one, or two desks met in one millisecond) are told apart by their
// time-ordered ids, which a server makes ascending within one millisecond.
inline constexpr std::string_view kServiceConsent =
    "select status from messaging_consents where organization_id = get_my_org_id() and phone = $1 and category = "
    "'service' order by recorded_at desc, id desc limit 1";

// Whether the clinic's WhatsApp number is connected; no row without an account.
inline constexpr std::string_view kAccountConnected =
    "select status = 'connected' from whatsapp_accounts where organization_id = get_my_org_id()";

// The conversation columns the inbox and the thread share, in the order of
// api::desk::front::Conversation.
inline constexpr std::string_view kConversationColumns =
    R"(id::text, wa_id, profile_name, to_char(last_message_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), last_preview, unread)";

// The 100 newest conversations.
const std::string& inbox_statement();

// One conversation ($1) and whether its reply window is open.
const std::string& conversation_statement();

// The newest 200 messages of a conversation ($1), newest first.
inline constexpr std::string_view kThreadMessages =
    R"sql(select id::text, direction, body, status, error, to_char(created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), created_by_name from whatsapp_messages
          where organization_id = get_my_org_id() and conversation_id = zizo_uuid($1)
          order by created_at desc limit 200)sql";

// The replies not done yet of a conversation, matched on its own id ($1) as
// the reply command queues it.
inline constexpr std::string_view kThreadPending =
    R"sql(select id::text, coalesce(payload->>'text', ''), to_char(requested_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), requested_by_name, status, result from whatsapp_requests
          where organization_id = get_my_org_id() and kind = 'reply' and status <> 'done'
            and payload @> jsonb_build_object('conversationId', $1::text)
          order by requested_at asc)sql";

// The newest message time and the unread sum of the 50 newest conversations.
inline constexpr std::string_view kVersion =
    R"sql(select to_char(max(last_message_at) at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'), coalesce(sum(unread), 0)::bigint
           from (select last_message_at, unread from whatsapp_conversations
                  where organization_id = get_my_org_id() order by last_message_at desc limit 50) s)sql";

}  // namespace zizo::server::desk::front
