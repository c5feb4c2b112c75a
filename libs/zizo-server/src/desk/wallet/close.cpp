/*
 * Closes a wallet and writes an audit entry holding its state before and after, all on the
 * request's transaction. The reply carries the wallet as read back after the update.
 */
#include "accounts.hpp"
#include "read.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"

#include <chrono>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// The schema's close guard refuses a wallet that still holds or owes money
// and stamps an open wallet's closing with the database's own clock.
constexpr std::string_view kCloseSet =
    "closed_at = ($2 #>> '{}')::timestamptz, closed_reason = $3 #>> '{}', closed_by = $4 #>> '{}'";

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Close& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  // Read before the update, as the old closed_at and balance could not be recovered for the audit
  // afterwards. A wallet that is not found is not refused here; update_account answers that case.
  auto before = find_account(tx, request.account_id);
  if (!before) return std::unexpected(std::move(before.error()));
  std::string reason(api::unicode::trim(request.reason));
  // The values fill $2, $3 and $4 of kCloseSet in this order, $1 being the wallet's id.
  auto changed = update_account(tx, request.account_id, kCloseSet,
                                {api::utc_millis_text(ctx.now()), reason, staff_name_or(caller, "Staff")});
  if (!changed) return std::unexpected(std::move(changed.error()));
  // closed_at is taken from the row read back, because the database may have stamped a different
  // time from the one sent.
  write_wallet_audit(tx, caller,
                     WalletAudit{"billing.account_closed", changed->id, changed->name, account_state(*before),
                                 json::Object{{"closed_at", changed->closed_at ? json::Value(*changed->closed_at)
                                                                               : json::Value(nullptr)},
                                              {"reason", reason}},
                                 std::nullopt});
  return wire::wallet_reply::Account{std::move(*changed)};
}

}  // namespace zizo::server::desk::wallet
