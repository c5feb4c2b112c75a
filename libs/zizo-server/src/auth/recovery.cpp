/*
 * Makes password-reset mails for an account. A fresh random code is stored in the caller's
 * transaction and put into the link, so the mail may leave only after that transaction commits.
 * recovery_mail does the whole round itself: it looks up the account, stores the code, commits and
 * then sends.
 */
#include "zizo/server/auth/recovery.hpp"

#include "zizo/server/auth/codes.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::auth {
namespace {

// Written in hex, this makes 48 digits.
constexpr std::size_t kResetTokenBytes = 24;

}  // namespace

std::expected<Mail, HttpError> reset_link_mail(db::Tx& tx, const Service& service, std::string_view user_id,
                                               std::string_view address, std::string_view redirect) {
  std::string code = tokens::random_hex(kResetTokenBytes);
  if (auto stored = store_code(tx, code, user_id, "recovery"); !stored)
    return std::unexpected(std::move(stored.error()));
  return password_reset_mail(address, verify_link(service.public_url, code, "recovery", redirect));
}

// nullopt means that no account has the address; no code is stored then.
std::expected<std::optional<Mail>, HttpError> account_reset_mail(db::Tx& tx, const Service& service,
                                                                 std::string_view address) {
  auto user = find_user(tx, UserKey::Email, address);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::nullopt;
  std::string_view base = service.public_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  // The mail goes to the address the account keeps, not to the spelling that was asked for.
  auto mail = reset_link_mail(tx, service, (*user)->id, (*user)->email, std::string(base) + "/update-password");
  if (!mail) return std::unexpected(std::move(mail.error()));
  return std::move(*mail);
}

// True means the mail was handed to the mailer, not that it arrived; false means there is no such
// account.
std::expected<bool, HttpError> recovery_mail(const AppState& state, std::string_view address) {
  Service service = Service::of(state);
  auto tx = begin_service(*state.pool);
  if (!tx) return std::unexpected(internal_error(tx.error()));
  auto mail = account_reset_mail(*tx, service, address);
  if (!mail) return std::unexpected(std::move(mail.error()));
  if (!*mail) return false;
  if (auto committed = tx->commit(); !committed) return std::unexpected(internal_error(committed.error()));
  // Sent before the commit, the mail could carry a code that a failed commit never stored.
  service.mailer->send(std::move(**mail));
  return true;
}

}  // namespace zizo::server::auth
