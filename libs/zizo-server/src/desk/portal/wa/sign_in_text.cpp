/*
 * Answers a text that carries a sign-in code with the question to confirm it. The login moves from
 * 'pending' to 'asked' and is tied to the sender in one committed update, before the question is
 * sent, so a tap on its buttons finds the login ready. If the question cannot be sent, the webhook
 * calls end_undelivered to cancel the login.
 */
#include "check_time.hpp"
#include "hook.hpp"

#include "zizo/server/desk/portal/transaction.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::portal::wa {
namespace {

constexpr std::string_view kAsk =
    "update portal_wa_logins set status = 'asked', wa_id = $1 where code = $2 and status = 'pending' and expires_at > "
    "$3 returning id, device";
// Clearing wa_id is what makes wa_poll report the login as undelivered instead of declined.
constexpr std::string_view kCancel = "update portal_wa_logins set status = 'cancelled', wa_id = null where id = $1";
constexpr std::string_view kNoDevice = "a web browser";

// The member names match the columns that kAsk returns; device is optional because the column may
// be null.
struct AskedRow {
  std::string id;
  std::optional<std::string> device;
};
BOOST_DESCRIBE_STRUCT(AskedRow, (), (id, device))

// The login the code names, now bound to the sender; none when no pending
// login has that code before its expiry.
std::expected<std::optional<AskedRow>, ApiError> ask(const AppState& state, std::string_view wa_id,
                                                     const std::string& code) {
  auto tx = portal_service_tx(state);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto asked = tx->query_and_commit(kAsk, std::string(wa_id), code, check_time(state));
  if (!asked) return std::unexpected(desk_internal_error(asked.error()));
  auto row = asked->one_or_none<AskedRow>();
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  return std::move(*row);
}

}  // namespace

std::expected<void, ApiError> end_undelivered(const AppState& state, const std::string& login_id) {
  auto tx = portal_service_tx(state);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto cancelled = tx->query_and_commit(kCancel, db::uuid(login_id)); !cancelled)
    return std::unexpected(desk_internal_error(cancelled.error()));
  return {};
}

std::expected<std::optional<Outgoing>, ApiError> take_sign_in_text(const AppState& state, std::string_view wa_id,
                                                                   std::string_view text) {
  auto code = find_sign_in_code(text);
  if (!code) return std::nullopt;
  auto login = ask(state, wa_id, *code);
  if (!login) return std::unexpected(std::move(login.error()));
  // A code that is unknown, lapsed or already asked about gets no reply, and the webhook counts
  // the message as handled.
  if (!*login) return std::nullopt;
  const auto& device = (*login)->device;
  std::string_view shown = device && !device->empty() ? std::string_view(*device) : kNoDevice;
  // The id goes out twice: inside the message for its buttons, and beside it so that a failed send
  // can end this login.
  return Outgoing{question_message(wa_id, (*login)->id, shown), "question", (*login)->id};
}

}  // namespace zizo::server::desk::portal::wa
