#include "accounts.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/listed_rows_gone.hpp"

#include <algorithm>
#include <chrono>

namespace zizo::server::desk::wallet {
namespace {

// Every listed visit in one statement; the row policies leave other clinics'
// visits out, and a null wallet detaches.

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Link& request) {
  auto& tx = ctx.tx;
  // Only a member of a clinic links, as every wallet command.
  if (auto actor = ctx.actor(); !actor) return std::unexpected(std::move(actor.error()));
  if (request.visit_ids.empty()) return wire::wallet_reply::Done{};
  db::Param wallet = db::null(db::Type::Text);
  if (request.account_id) {
    // A closed wallet keeps taking visits; only its money waits for a reopening.
    auto account = wallet_named(tx, *request.account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    wallet = db::to_param(account->id);
  }
  std::vector<std::int64_t> visits = request.visit_ids;
  std::ranges::sort(visits);
  visits.erase(std::ranges::unique(visits).begin(), visits.end());
  auto linked = tx.query(kLink, wallet, db::timestamptz(api::utc_millis_text(ctx.now())), visits);
  if (!linked) return std::unexpected(db_refusal(ErrorCode::WalletRefused, linked.error()));
  // Any visit left out fails the whole link.
  if (auto reached = static_cast<std::size_t>(linked->rows()); reached != visits.size())
    return std::unexpected(listed_rows_gone(ErrorCode::WalletRowGone, "patients", reached, visits.size()));
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
