/*
 * Holds the update that wallet commands such as reopen and upgrade share. The caller gives the set
 * clause and its values, the statement returns the id of the row it changed, and the wallet is
 * then read again through find_account, so the answer has the same shape as any other read of a
 * wallet.
 */
#include "accounts.hpp"
#include "read.hpp"
#include "rows.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/desk/wallet_sql.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

namespace zizo::server::desk::wallet {
namespace {

struct ChangedRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(ChangedRow, (), (id))

}  // namespace

std::expected<wire::Account, ApiError> update_account(db::Tx& tx, std::string_view account_id, std::string_view set,
                                                      const std::vector<api::json::Value>& values) {
  // The clause is one of the arms' own; row policies keep it to the clinic.
  auto sql = fmt::format("update billing_accounts set {} where id = zizo_uuid($1) returning id::text as id", set);
  // The account id takes $1, so the clause numbers its own values from $2: with two values it uses
  // $2 and $3. They are bound as jsonb, which the clause must allow for.
  std::vector<db::Param> params{db::to_param(account_id)};
  for (const auto& value : values) params.push_back(db::jsonb(api::json::to_json(value)));
  auto updated = tx.exec(sql, params);
  if (!updated) return std::unexpected(db_refusal(ErrorCode::WalletRefused, updated.error()));
  auto ids = updated->as<ChangedRow>();
  if (!ids) return std::unexpected(desk_internal_error(ids.error()));
  // No row came back, so nothing was changed: the id matches no wallet, or the row policies hide
  // it.
  if (ids->empty()) return std::unexpected(wallet_row_gone("billing_accounts", 0, 1));
  return changed_account(tx, ids->front().id);
}

std::expected<wire::Account, ApiError> changed_account(db::Tx& tx, std::string_view account_id) {
  auto changed = find_account(tx, account_id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // A wallet that was just changed must be readable in the same transaction, so none is an
  // internal error here, though find_account itself counts it as a success.
  if (!*changed)
    return std::unexpected(
        desk_internal_error(db::DbError{db::kBadResult, "the changed wallet reads back as none", false}));
  return std::move(**changed);
}

}  // namespace zizo::server::desk::wallet
