/*
 * Adds money to a wallet at the desk. The amount is checked first, then a wallet object and a
 * ledger object are built from the same clock reading and handed as JSON to the schema's deposit
 * function in one call. The wallet is read beforehand, so that a deposit to a corporate wallet can
 * also be audited with its earlier balance.
 */
#include "frame.hpp"
#include "read.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>
#include <string>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// Locks the wallet's row, adds the amount and writes the ledger row in one
// statement; a wallet the caller's clinic cannot see is not found.

ApiError deposit_db_error(const db::DbError& error) {
  // The text is kept only when the server itself raised the error. Any other failure leaves it
  // empty, matches none of the codes below and ends as an internal error.
  const std::string message = error.from_server ? error.message : std::string();
  if (message.find("INVALID_DEPOSIT_AMOUNT") != std::string::npos)
    return refused("Deposit amount must be a positive number");
  if (message.find("BILLING_ACCOUNT_NOT_FOUND") != std::string::npos) return refused("Billing account not found");
  // A server message without a known code reaches the desk word for word.
  if (!message.empty()) return refused(message);
  return desk_internal_error(error);
}

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Deposit& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  // Amounts are whole kobo, so 1 is the smallest deposit; zero and negatives stop here, before a
  // query is made.
  if (request.amount < 1) return std::unexpected(refused("Deposit amount must be a positive number"));
  if (request.amount > kLargestAmount) return std::unexpected(refused("Deposit amount is out of range"));
  auto now = ctx.now();
  auto at = api::utc_millis_text(now);
  std::string notes(api::unicode::trim(request.notes));
  // The row names no patient, since the money belongs to the wallet as a whole. Blank notes, or
  // notes of spaces only, fall back to the standard description.
  json::Object ledger{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", caller.org_id},
      {"billing_account_id", request.account_id},
      {"patient_id", nullptr},
      {"type", "deposit"},
      {"amount", audit_money(request.amount)},
      {"description", notes.empty() ? std::string("Top-up deposit") : notes},
      {"payment_method", request.method},
      {"created_by", staff_name_or(caller, "Staff")},
      {"created_at", at},
  };
  // Read before the function's lock: the settlement's balance_before is the
  // balance the desk saw, not necessarily the one the deposit lands on.
  auto account = find_account(tx, request.account_id);
  // Only a failed read stops the command here. A wallet that was not found leaves the optional
  // empty and the deposit call still runs, so the refusal for it comes from the database's error.
  if (!account) return std::unexpected(std::move(account.error()));
  json::Object wallet{
      {"id", request.account_id},
      {"organization_id", caller.org_id},
      {"amount", audit_money(request.amount)},
      {"updated_at", at},
  };
  auto done = tx.query(kDeposit, db::jsonb(json::to_json(json::Value(std::move(wallet)))),
                       db::jsonb(json::to_json(json::Value(std::move(ledger)))));
  if (!done) return std::unexpected(deposit_db_error(done.error()));
  // Written after the deposit has succeeded, and for corporate wallets only; for other kinds the
  // ledger row is the record this command leaves.
  if (*account && (*account)->kind == "corporate") {
    write_wallet_audit(tx, caller,
                       WalletAudit{"billing.corporate_settled", request.account_id, (*account)->name, std::nullopt,
                                   json::Object{{"amount", audit_money(request.amount)},
                                                {"method", request.method},
                                                {"balance_before", audit_money((*account)->balance)}},
                                   notes.empty() ? std::nullopt : std::optional<std::string>(notes)});
  }
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
