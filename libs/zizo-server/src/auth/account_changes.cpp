/*
 * Sends an account change through an AccountRelay and turns its failure into an HttpError: a 503
 * when the refusal carries no status, else the refusal's own status. A separate 403 tells a caller
 * where accounts are changed instead.
 */
#include "zizo/server/auth/account_changes.hpp"

#include <fmt/format.h>

namespace zizo::server::auth {

std::expected<api::sync::AccountChanged, HttpError> relay_account_change(
    const AccountRelay& relay, const api::sync::AccountChange& change, const std::optional<std::string>& own_session) {
  auto changed = relay.send(change, own_session);
  if (changed) return std::move(*changed);
  const auto& refusal = changed.error();
  // The change may have been made although no status came back, so this answer must not say that
  // nothing was changed. get_if gives null for other kinds of change, so only an Update with a
  // password_hash gets the password wording.
  if (!refusal.status && refusal.maybe_made) {
    const auto* update = std::get_if<api::sync::account::Update>(&change);
    return std::unexpected(HttpError(503, "cloud_no_answer",
                                     update && update->password_hash
                                         ? "This PC did not hear back from the Ostrel cloud, so the password may have "
                                           "been changed. Sign in with the new password, or try again."
                                         : "This PC did not hear back from the Ostrel cloud, so the change may have "
                                           "been made. Check it once the PC is online, or try again."));
  }
  if (!refusal.status)
    return std::unexpected(HttpError(503, "cloud_unreachable",
                                     "This PC cannot reach the Ostrel cloud, which keeps every account, so nothing "
                                     "was changed. Try again once the PC is online."));
  // With a status, the refusal's code and message are passed on; an empty code becomes
  // "cloud_refused", so the answer still carries one.
  return std::unexpected(HttpError::with_message(static_cast<std::uint16_t>(*refusal.status),
                                                 refusal.code.empty() ? "cloud_refused" : refusal.code,
                                                 refusal.message));
}

HttpError accounts_kept_at_cloud(const Service& service) {
  return HttpError::with_message(
      403, "not_allowed",
      fmt::format("Accounts are made and changed online at {}.", service.paired_cloud.value_or("the Ostrel cloud")));
}

}  // namespace zizo::server::auth
