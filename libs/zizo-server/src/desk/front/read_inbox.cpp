#include "read.hpp"
#include "rows.hpp"

#include <boost/describe/class.hpp>

#include <fmt/format.h>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kConnected =
    "select status = 'connected' from whatsapp_accounts where organization_id = get_my_org_id()";

struct ConnectedRow {
  std::optional<bool> connected;
};
BOOST_DESCRIBE_STRUCT(ConnectedRow, (), (connected))

const std::string& conversations_statement() {
  static const std::string sql = fmt::format(
      "select {} from whatsapp_conversations where organization_id = get_my_org_id() order by last_message_at desc "
      "limit 100",
      kConversationColumns);
  return sql;
}

}  // namespace

std::expected<front_api::front_answer::Inbox, ApiError> read_inbox(db::Tx& tx) {
  auto account = one_or_none_by_position<ConnectedRow>(tx, kConnected);
  if (!account) return std::unexpected(std::move(account.error()));
  if (!*account || (*account)->connected != true) return front_api::front_answer::Inbox{};

  auto conversations = rows_by_position<front_api::Conversation>(tx, conversations_statement());
  if (!conversations) return std::unexpected(std::move(conversations.error()));
  return front_api::front_answer::Inbox{{true, std::move(*conversations)}};
}

}  // namespace zizo::server::desk::front
