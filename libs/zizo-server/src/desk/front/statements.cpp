/*
 * Builds the statements that share kConversationColumns, each formatted on its first call and kept
 * in a static, so the returned reference stays valid.
 */
#include "statements.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::front {

const std::string& inbox_statement() {
  static const std::string sql = fmt::format(
      "select {} from whatsapp_conversations where organization_id = get_my_org_id() order by last_message_at desc "
      "limit 100",
      kConversationColumns);
  return sql;
}

// The window flag comes after the shared columns. It is false, not null, without an inbound
// message, and false at exactly 24 hours.
const std::string& conversation_statement() {
  static const std::string sql = fmt::format(
      "select {}, (last_inbound_at is not null and now() - last_inbound_at < interval '24 hours') from "
      "whatsapp_conversations where organization_id = get_my_org_id() and id = zizo_uuid($1)",
      kConversationColumns);
  return sql;
}

}  // namespace zizo::server::desk::front
