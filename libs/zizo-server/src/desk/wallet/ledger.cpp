/*
 * Reads the ledger entries of one wallet as typed rows; a failed query and a row that does not
 * decode both become internal errors.
 */
#include "read.hpp"
#include "rows.hpp"

#include "zizo/server/desk/wallet_sql.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::wallet {

// No clinic condition of its own: the ledger's row policies keep other
// clinics' entries out.
std::expected<std::vector<wire::Entry>, ApiError> read_ledger(Context& ctx, const std::string& account_id) {
  db::Tx& tx = ctx.tx;
  // A null amount reads as 0 and a null time as empty text. In the order by, created_at means the
  // output column, so the sort runs on the formatted text and relies on that text sorting as time
  // does.
  static const std::string kLedger = fmt::format(
      "select id::text as id, billing_account_id::text as billing_account_id, type as kind,\n"
      "coalesce(kobo_of(amount), 0) as amount, description, reference_id, payment_method, created_by,\n"
      "coalesce({}, '') as created_at\n"
      "from billing_ledger_transactions where billing_account_id = zizo_uuid($1)\n"
      "order by created_at desc",
      utc_time_text("created_at"));
  auto result = tx.query(kLedger, account_id);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto entries = wallet_rows<wire::Entry>(*result);
  if (!entries) return std::unexpected(desk_internal_error(entries.error()));
  return std::move(*entries);
}

}  // namespace zizo::server::desk::wallet
