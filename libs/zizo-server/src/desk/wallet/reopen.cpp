/*
 * Clears the three closing columns of a wallet and answers with the wallet as it then stands. The
 * account is read before the update because the audit entry sets the old state beside the new one,
 * and the update overwrites it.
 */
#include "accounts.hpp"
#include "read.hpp"

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

constexpr std::string_view kReopenSet = "closed_at = null, closed_reason = null, closed_by = null";

}  // namespace

// Reopening an open wallet changes nothing and is audited all the same.
Reply run(Context& ctx, const wire::wallet_command::Reopen& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  auto before = find_account(tx, request.account_id);
  if (!before) return std::unexpected(std::move(before.error()));
  // An unknown account is refused here, not by the read above: find_account may succeed with none,
  // while update_account turns an update that returned no row into an error.
  auto changed = update_account(tx, request.account_id, kReopenSet, {});
  if (!changed) return std::unexpected(std::move(changed.error()));
  write_wallet_audit(tx, caller,
                     WalletAudit{"billing.account_reopened", changed->id, changed->name, account_state(*before),
                                 json::Object{{"closed_at", nullptr}}, std::nullopt});
  return wire::wallet_reply::Account{std::move(*changed)};
}

}  // namespace zizo::server::desk::wallet
