/*
 * Records a department's charge against a patient, paid from a wallet or by another method. It
 * checks the amount, then builds a charge row and a ledger row as JSON and passes both to one
 * database function, which does the writing. The balance is not checked here; a refusal by the
 * function comes back through money_db_error.
 */
#include "frame.hpp"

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

// Paid from the wallet, it locks the wallet's row, refuses beyond balance
// plus credit limit and writes the ledger row; the charge row always.
constexpr std::string_view kCharge = "select log_external_department_charge($1, $2)";

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Charge& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  // Charges are zero or more: a charge of nothing (a waived test) is recorded.
  if (request.amount < 0)
    return std::unexpected(ApiError{ErrorCode::WalletRefused, "Charge amount must be a positive number"});
  // The limit itself is accepted. With both checks passed, the amount lies between 0 and
  // kLargestAmount, so negating it for the ledger cannot overflow.
  if (request.amount > kLargestAmount)
    return std::unexpected(ApiError{ErrorCode::WalletRefused, "Charge amount is out of range"});
  auto now = ctx.now();
  auto at = api::utc_millis_text(now);
  bool from_wallet = request.method == "wallet";
  auto staff = staff_name_or(caller, "Staff");
  // A description of nothing but spaces is trimmed to empty and sent as null.
  std::string description(api::unicode::trim(request.description));
  json::Object charge_row{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", caller.org_id},
      {"patient_id", request.patient_id},
      {"billing_account_id", from_wallet ? json::Value(request.account_id) : json::Value(nullptr)},
      {"department", request.department},
      {"receipt_number", request.receipt_number},
      {"amount", audit_money(request.amount)},
      {"payment_method", request.method},
      {"status", "paid"},
      {"description", description.empty() ? json::Value(nullptr) : json::Value(description)},
      {"created_by", staff},
      {"created_at", at},
  };
  // Built for every charge, since the function takes two arguments whatever the method. The amount
  // is negated because a charge lowers the balance: 250000 goes in as -250000. Department "lab"
  // with receipt R12 gives the description "LAB Bill - Ref: R12".
  json::Object ledger{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", caller.org_id},
      {"patient_id", request.patient_id},
      {"type", "charge"},
      {"amount", audit_money(-request.amount)},
      {"description", api::unicode::to_upper(request.department) + " Bill - Ref: " + request.receipt_number},
      {"reference_id", request.receipt_number},
      {"payment_method", "wallet"},
      {"created_by", staff},
      {"created_at", at},
  };
  // The wallet is named only when it pays, matching the null billing_account_id in the charge row
  // for other methods.
  if (from_wallet) ledger.push_back({"billing_account_id", request.account_id});
  auto done = tx.query(kCharge, db::jsonb(json::to_json(json::Value(std::move(charge_row)))),
                       db::jsonb(json::to_json(json::Value(std::move(ledger)))));
  if (!done) return std::unexpected(money_db_error(done.error()));
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
