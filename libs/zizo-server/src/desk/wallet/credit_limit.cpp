#include "accounts.hpp"
#include "read.hpp"

#include <cstdint>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// Whole naira, stored as sent into the naira column.
constexpr std::string_view kSet = "credit_limit = ($2 #>> '{}')::numeric";
constexpr std::uint64_t kMostNaira = 1'000'000'000;

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::SetCreditLimit& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  if (static_cast<std::uint64_t>(request.limit) > kMostNaira)
    return std::unexpected(
        ApiError{ErrorCode::WalletRefused, "Credit limit must be a whole number of naira, 0 or more"});
  auto before = find_account(tx, request.account_id);
  if (!before) return std::unexpected(std::move(before.error()));
  auto changed = update_account(tx, request.account_id, kSet, {json::Value(request.limit)});
  if (!changed) return std::unexpected(std::move(changed.error()));
  write_wallet_audit(
      tx, caller,
      WalletAudit{"billing.credit_limit_changed", changed->id, changed->name,
                  json::Object{{"credit_limit", *before ? audit_money((*before)->credit_limit) : json::Value(nullptr)}},
                  json::Object{{"credit_limit", audit_money(changed->credit_limit)}}, std::nullopt});
  return wire::wallet_reply::Account{std::move(*changed)};
}

}  // namespace zizo::server::desk::wallet
