#pragma once
// The wallet commands that open, change and close wallets and their members,
// one file each on the request's transaction, and what several of them share:
// registering a person into a wallet, changing the wallet row and reading it
// back, and the before state of a wallet's life.

#include "frame.hpp"

#include "zizo/api/desk/wallet/account.hpp"
#include "zizo/api/json/value.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::wallet {

// A new person as a profile and a first visit of the caller's clinic, with
// fresh numbers; the visit names `account_id` when given. The new visit's id.
std::expected<std::int64_t, ApiError> add_wallet_person(Context& ctx, const Actor& caller, const wire::Person& person,
                                                        const std::optional<std::string>& account_id);

// Applies `set` (a fixed clause of the caller reading `$2`... as jsonb) to the
// clinic's wallet and reads it back; a wallet the clinic cannot see is
// WalletRowGone.
std::expected<wire::Account, ApiError> update_account(db::Tx& tx, std::string_view account_id, std::string_view set,
                                                      const std::vector<api::json::Value>& values);

// The wallet a command has just changed, read back.
std::expected<wire::Account, ApiError> changed_account(db::Tx& tx, std::string_view account_id);

// The wallet's life before a close, reopen or delete: its closed_at and
// balance, both null when there was no wallet.
api::json::Value account_state(const std::optional<wire::Account>& account);

// The clinic's wallet the desk names, read before anything is written or
// queued for it: "Billing account not found" when the clinic has none by
// that id.
std::expected<wire::Account, ApiError> wallet_named(db::Tx& tx, std::string_view account_id);
// The same, open: a closed wallet is refused as the money commands refuse it.
std::expected<wire::Account, ApiError> open_wallet_named(db::Tx& tx, std::string_view account_id);

ApiError wallet_row_gone(std::string_view table, std::size_t updated, std::size_t listed);

Reply run(Context& ctx, const wire::wallet_command::OpenAccount& request);
Reply run(Context& ctx, const wire::wallet_command::RegisterDependant& request);
Reply run(Context& ctx, const wire::wallet_command::SetCreditLimit& request);
Reply run(Context& ctx, const wire::wallet_command::Upgrade& request);
Reply run(Context& ctx, const wire::wallet_command::Link& request);
Reply run(Context& ctx, const wire::wallet_command::Close& request);
Reply run(Context& ctx, const wire::wallet_command::Reopen& request);
Reply run(Context& ctx, const wire::wallet_command::Delete& request);
Reply run(Context& ctx, const wire::wallet_command::SendStatement& request);

// Puts the visits ($3) on the account ($1) at $2, answering the ids it moved.
inline constexpr std::string_view kLink =
    "update patients set billing_account_id = $1::uuid, updated_at = $2::timestamptz where id = any($3) returning id";

}  // namespace zizo::server::desk::wallet
