/*
 * Reads one inbox conversation by its id, together with the flag telling whether its window is
 * open. The row is fetched by column position and then moved into the nested InboxThread that
 * callers such as the opt-out command use.
 */
#include "read.hpp"
#include "statements.hpp"
#include "zizo/server/desk/positional_rows.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

// The conversation columns, then the window.
struct ConversationRow {
  std::string id;
  std::string wa_id;
  std::optional<std::string> profile_name;
  std::string last_message_at;
  std::optional<std::string> last_preview;
  std::int64_t unread = 0;
  bool window_open = false;
};
// Keep this order in step with the columns of conversation_statement: values are matched by
// position, not by name.
BOOST_DESCRIBE_STRUCT(ConversationRow, (),
                      (id, wa_id, profile_name, last_message_at, last_preview, unread, window_open))

}  // namespace

std::expected<std::optional<InboxThread>, ApiError> read_inbox_thread(db::Tx& tx, std::string_view id) {
  auto row = one_or_none_by_position<ConversationRow>(tx, conversation_statement(), id);
  if (!row) return std::unexpected(std::move(row.error()));
  // A conversation that is not found is a success holding nothing; the caller decides whether that
  // is an error, as the opt-out does with FrontGone.
  if (!*row) return std::optional<InboxThread>{};
  auto& r = **row;
  return InboxThread{{std::move(r.id), std::move(r.wa_id), std::move(r.profile_name), std::move(r.last_message_at),
                      std::move(r.last_preview), r.unread},
                     r.window_open};
}

}  // namespace zizo::server::desk::front
