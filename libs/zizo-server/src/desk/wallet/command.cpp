/*
 * Entry point for wallet commands: it resolves the acting staff member once, then passes the
 * command to the handler for the alternative it holds. The handlers work on the transaction taken
 * from the context, and the chosen one's reply or error goes back unchanged. A failed actor lookup
 * ends the call before a handler has run.
 */
#include "accounts.hpp"
#include "frame.hpp"
#include "wallet.hpp"

#include "zizo/server/desk/audit_actor.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace zizo::server::desk {
namespace {

namespace command = api::desk::wallet::wallet_command;

}  // namespace

wallet::Reply run(Context& ctx, const api::desk::wallet::WalletCommand& wallet_command) {
  // Resolved ahead of the dispatch, so a request without an actor is refused even for Link, whose
  // handler takes no caller.
  auto caller = audit_actor(ctx.tx, ctx.user_id);
  if (!caller) return std::unexpected(std::move(caller.error()));
  return std::visit(
      [&](const auto& variant) -> wallet::Reply {
        using V = std::remove_cvref_t<decltype(variant)>;
        // The tests run at compile time: for each alternative only its own branch is instantiated,
        // so a handler needs to accept just its own command type.
        if constexpr (std::is_same_v<V, command::OpenAccount>) {
          return wallet::open_account(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Deposit>) {
          return wallet::deposit(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Charge>) {
          return wallet::charge(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Reverse>) {
          return wallet::reverse(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::SetCreditLimit>) {
          return wallet::set_credit_limit(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Upgrade>) {
          return wallet::upgrade(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Link>) {
          return wallet::link(ctx.tx, variant);
        } else if constexpr (std::is_same_v<V, command::RegisterDependant>) {
          return wallet::register_dependant(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Close>) {
          return wallet::close(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Reopen>) {
          return wallet::reopen(ctx.tx, *caller, variant);
        } else if constexpr (std::is_same_v<V, command::Delete>) {
          return wallet::delete_account(ctx.tx, *caller, variant);
        } else {
          // The condition depends on V, so it is checked only for a type that reached this last
          // branch. A new alternative without an arm stops the build here instead of being sent as
          // a statement.
          static_assert(std::is_same_v<V, command::SendStatement>, "every wallet command has its arm");
          return wallet::send_statement(ctx.tx, *caller, variant);
        }
      },
      static_cast<const api::desk::wallet::WalletCommand::variant&>(wallet_command));
}

}  // namespace zizo::server::desk
