/*
 * Reads the inbox in two steps, first whether the clinic's number is connected and only then the
 * conversations, so a clinic that is not connected costs one small statement.
 */
#include "read.hpp"
#include "statements.hpp"
#include "zizo/server/desk/positional_rows.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

struct ConnectedRow {
  std::optional<bool> connected;
};
BOOST_DESCRIBE_STRUCT(ConnectedRow, (), (connected))

}  // namespace

std::expected<front_api::front_answer::Inbox, ApiError> read_inbox(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto account = one_or_none_by_position<ConnectedRow>(tx, kAccountConnected);
  if (!account) return std::unexpected(std::move(account.error()));
  // Three cases end here with the default answer: no account row, a null status, whose comparison
  // gives null, and a status other than 'connected'.
  if (!*account || (*account)->connected != true) return front_api::front_answer::Inbox{};

  auto conversations = rows_by_position<front_api::Conversation>(tx, inbox_statement());
  if (!conversations) return std::unexpected(std::move(conversations.error()));
  return front_api::front_answer::Inbox{{true, std::move(*conversations)}};
}

}  // namespace zizo::server::desk::front
