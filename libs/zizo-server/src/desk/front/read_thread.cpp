/*
 * Puts the view of one conversation together from four reads on one transaction. The conversation
 * comes first, because it shows that the id is the clinic's and supplies the number for the
 * consent and the stored id for the pending replies.
 */
#include "read.hpp"
#include "common.hpp"
#include "statements.hpp"
#include "zizo/server/desk/positional_rows.hpp"

#include <algorithm>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kGone = "That conversation is not in this clinic.";

}  // namespace

std::expected<front_api::front_answer::Thread, ApiError> read_thread(Context& ctx, std::string_view id) {
  db::Tx& tx = ctx.tx;
  auto found = read_inbox_thread(tx, id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(ApiError{ErrorCode::FrontRefused, std::string(kGone)});
  // These are references into found, so they are moved from only in the return.
  auto& [conversation, window_open] = **found;

  auto consent = service_consent_status(tx, conversation.wa_id);
  if (!consent) return std::unexpected(std::move(consent.error()));
  auto messages = rows_by_position<front_api::Message>(tx, kThreadMessages, id);
  if (!messages) return std::unexpected(std::move(messages.error()));
  std::reverse(messages->begin(), messages->end());
  // Takes the stored id and not the caller's: the payload is matched as text, so the same id typed
  // in capitals would find no replies.
  auto pending = rows_by_position<front_api::Pending>(tx, kThreadPending, conversation.id);
  if (!pending) return std::unexpected(std::move(pending.error()));

  return front_api::front_answer::Thread{
      {std::move(conversation), window_open, std::move(*consent), std::move(*messages), std::move(*pending)}};
}

}  // namespace zizo::server::desk::front
