/*
 * Reads one wallet by id on the transaction it is given, keeping a failed read apart from a wallet
 * that is not there.
 */
#include "read.hpp"
#include "rows.hpp"

#include "zizo/server/desk/wallet_sql.hpp"

namespace zizo::server::desk::wallet {

std::expected<std::optional<wire::Account>, ApiError> find_account(db::Tx& tx, std::string_view account_id) {
  // The clinic's own wallets only: the row policies of billing_accounts.
  static const std::string kAccount = account_select_list("id = zizo_uuid($1)");
  auto result = tx.query(kAccount, account_id);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto accounts = wallet_rows<wire::Account>(*result);
  if (!accounts) return std::unexpected(desk_internal_error(accounts.error()));
  // No row is a successful answer holding an empty optional, so callers must check both the
  // expected and the optional before using the wallet.
  if (accounts->empty()) return std::optional<wire::Account>{};
  return std::optional<wire::Account>(std::move(accounts->front()));
}

}  // namespace zizo::server::desk::wallet
