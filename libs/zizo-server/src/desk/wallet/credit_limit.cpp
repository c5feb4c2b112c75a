#include "accounts.hpp"
#include "read.hpp"

#include "zizo/server/db/param.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// Whole naira, stored as sent into the naira column. The credit limit moves
// only through the schema's function, which keeps it in range on every road;
// false when the clinic has no such wallet.
constexpr std::string_view kSetLimit = "select set_wallet_credit_limit($1, $2) as changed";
constexpr std::uint64_t kMostNaira = 1'000'000'000;

struct SetRow {
  bool changed = false;
};
BOOST_DESCRIBE_STRUCT(SetRow, (), (changed))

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
  auto set = tx.one<SetRow>(kSetLimit, request.account_id, db::numeric(std::to_string(request.limit)));
  if (!set) return std::unexpected(db_refusal(ErrorCode::WalletRefused, set.error()));
  if (!set->changed) return std::unexpected(wallet_row_gone("billing_accounts", 0, 1));
  auto changed = changed_account(tx, request.account_id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  write_wallet_audit(
      tx, caller,
      WalletAudit{"billing.credit_limit_changed", changed->id, changed->name,
                  json::Object{{"credit_limit", *before ? audit_money((*before)->credit_limit) : json::Value(nullptr)}},
                  json::Object{{"credit_limit", audit_money(changed->credit_limit)}}, std::nullopt});
  return wire::wallet_reply::Account{std::move(*changed)};
}

}  // namespace zizo::server::desk::wallet
