#include "accounts.hpp"

namespace zizo::server::desk::wallet {

// The person joins a wallet the clinic holds, closed or not (a closed wallet
// takes no money, but its people stay its people), never one of another
// clinic or one named by an unknown id.
Reply run(Context& ctx, const wire::wallet_command::RegisterDependant& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  auto account = wallet_named(tx, request.account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto added = add_wallet_person(ctx, caller, request.person, account->id);
  if (!added) return std::unexpected(std::move(added.error()));
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
