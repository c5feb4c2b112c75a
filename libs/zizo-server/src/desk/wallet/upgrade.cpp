/*
 * Turns a wallet into a family wallet and answers with it as changed. The old type is read before
 * the update, since the audit entry records the type on both sides of the change.
 */
#include "accounts.hpp"
#include "read.hpp"

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// Whatever the wallet was, it becomes a family's.
constexpr std::string_view kUpgradeSet = "type = 'family'";

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Upgrade& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  auto before = find_account(tx, request.account_id);
  if (!before) return std::unexpected(std::move(before.error()));
  // The update has no condition on the present type, so a wallet that is already a family's passes
  // too and is audited with the same type before and after.
  auto changed = update_account(tx, request.account_id, kUpgradeSet, {});
  if (!changed) return std::unexpected(std::move(changed.error()));
  // The earlier read may have found none, so the old type is written as null then instead of
  // reading an empty optional.
  write_wallet_audit(tx, caller,
                     WalletAudit{"billing.account_upgraded", changed->id, changed->name,
                                 json::Object{{"type", *before ? json::Value((*before)->kind) : json::Value(nullptr)}},
                                 json::Object{{"type", changed->kind}}, std::nullopt});
  return wire::wallet_reply::Account{std::move(*changed)};
}

}  // namespace zizo::server::desk::wallet
