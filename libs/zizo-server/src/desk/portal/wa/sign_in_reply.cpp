/*
 * Turns a tapped button into a change of the login's status and, if a row changed, the closing
 * message to send. The answer flag tells take_message that the message is dealt with; without it
 * the text is tried for a code next. A repeated or late tap is dealt with but sends nothing.
 */
#include "check_time.hpp"
#include "hook.hpp"

#include "zizo/server/desk/portal/transaction.hpp"

namespace zizo::server::desk::portal::wa {
namespace {

constexpr std::string_view kConfirm =
    "update portal_wa_logins set status = 'confirmed', confirmed_at = now() where id = $1 and wa_id = $2 and status = "
    "'asked' and expires_at > $3 returning id";
// Keeps wa_id: wa_poll reads a cancelled login that has one as declined, and one without as
// undelivered.
constexpr std::string_view kDecline =
    "update portal_wa_logins set status = 'cancelled' where id = $1 and wa_id = $2 and status = 'asked' and "
    "expires_at > $3 returning id";

// Whether this answer moved the login: only the asked number, only once,
// only before the expiry.
std::expected<bool, ApiError> answer_login(const AppState& state, std::string_view wa_id, const SignInButton& button) {
  auto tx = portal_service_tx(state);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto sql = button.answer == SignInAnswer::Yes ? kConfirm : kDecline;
  // Needs a login_id, which the caller has checked. The status test is part of the update, so a
  // second tap no longer finds 'asked' and gets no row.
  auto answered = tx->query_and_commit(sql, db::uuid(*button.login_id), std::string(wa_id), check_time(state));
  if (!answered) return std::unexpected(desk_internal_error(answered.error()));
  return answered->rows() > 0;
}

}  // namespace

std::expected<ReplyStep, ApiError> take_sign_in_reply(const AppState& state, std::string_view wa_id,
                                                      const std::optional<std::string>& button_id) {
  if (!button_id) return ReplyStep{};
  auto button = sign_in_button(*button_id);
  if (!button) return ReplyStep{};
  if (!button->login_id) return ReplyStep{.answer = true};
  auto moved = answer_login(state, wa_id, *button);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (!*moved) return ReplyStep{.answer = true};
  return ReplyStep{.answer = true, .closing = Outgoing{closing_message(wa_id, button->answer), "reply", std::nullopt}};
}

}  // namespace zizo::server::desk::portal::wa
