#pragma once
// What every wallet command shares: who acts, the money of the rows they
// build, the mapping of the database's refusals, the audit entry, and the
// arms, each in its own file on the request's transaction.

#include "zizo/api/desk/wallet/wallet_command.hpp"
#include "zizo/api/desk/wallet/wallet_reply.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/audit_entry.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/refusal.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::desk::wallet {

namespace wire = api::desk::wallet;
using Reply = std::expected<wire::WalletReply, ApiError>;

inline constexpr AuditTrail kWalletAudit{"zizo_wallet_audit", "zizo_server::desk::wallet", "wallet"};

// The largest amount, in kobo, a deposit or charge may carry: its naira
// travel to the database as a JSON number, which holds fifteen significant
// digits exactly.
inline constexpr api::rules::Kobo kLargestAmount = 999'999'999'999'999;

// The caller's tidied name, or `fallback` when they have none.
std::string staff_name_or(const Actor& caller, std::string_view fallback);

// A change of a wallet worth explaining later, written as one audit_log row
// in its own savepoint after the change: a lost row is logged, never the
// command's failure.
struct WalletAudit {
  std::string action;  // "billing.corporate_settled"
  std::string entity_id;
  std::string entity_label;
  std::optional<api::json::Value> before;
  std::optional<api::json::Value> after;
  std::optional<std::string> reason;
};
void write_wallet_audit(db::Tx& tx, const Actor& caller, const WalletAudit& audit);

// The refusals of the schema's money functions as the desk words them.
ApiError money_db_error(const db::DbError& error);

Reply run(Context& ctx, const wire::wallet_command::Deposit& request);
Reply run(Context& ctx, const wire::wallet_command::Charge& request);
Reply run(Context& ctx, const wire::wallet_command::Reverse& request);

// A wallet command refused for a reason the desk can act on.
inline ApiError refused(std::string detail) { return ApiError{ErrorCode::WalletRefused, std::move(detail)}; }

inline constexpr std::string_view kDeposit = "select deposit_to_wallet($1, $2)";

}  // namespace zizo::server::desk::wallet
