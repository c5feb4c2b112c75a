/*
 * Looks up wallets by the id the desk sends and builds the values and errors that several wallet
 * commands share. The two lookups are layered: open_wallet_named starts from wallet_named and adds
 * the test for a closed wallet.
 */
#include "accounts.hpp"
#include "read.hpp"


namespace zizo::server::desk::wallet {

namespace json = api::json;

json::Value account_state(const std::optional<wire::Account>& account) {
  if (!account) return json::Object{{"closed_at", nullptr}, {"balance", nullptr}};
  return json::Object{
      {"closed_at", account->closed_at ? json::Value(*account->closed_at) : json::Value(nullptr)},
      {"balance", audit_money(account->balance)},
  };
}

std::expected<wire::Account, ApiError> wallet_named(db::Tx& tx, std::string_view account_id) {
  auto account = find_account(tx, account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  // A failed read and an absent wallet are kept apart: the first passes its own error on, the
  // second becomes this refusal.
  if (!*account) return std::unexpected(ApiError{ErrorCode::WalletRefused, "Billing account not found"});
  return std::move(**account);
}

std::expected<wire::Account, ApiError> open_wallet_named(db::Tx& tx, std::string_view account_id) {
  auto account = wallet_named(tx, account_id);
  // A failed lookup skips this test and is returned below with its error intact.
  if (account && account->closed_at)
    return std::unexpected(ApiError{ErrorCode::WalletRefused,
                                    "This wallet is closed. Reopen it before charging it or taking money into it."});
  return account;
}

ApiError wallet_row_gone(std::string_view table, std::size_t updated, std::size_t listed) {
  return rows_gone(ErrorCode::WalletRowGone, table, updated, listed);
}

}  // namespace zizo::server::desk::wallet
