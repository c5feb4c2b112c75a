#include "accounts.hpp"
#include "read.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

constexpr std::string_view kDetach =
    "update patients set billing_account_id = null where organization_id = zizo_uuid($1) and billing_account_id = "
    "zizo_uuid($2)";
// The schema's delete guard refuses a wallet with ledger history; the desk's
// row policies give it no delete at all, so this removes nothing under them.
constexpr std::string_view kDelete =
    "delete from billing_accounts where id = zizo_uuid($1) and organization_id = zizo_uuid($2) returning id::text as "
    "id";

struct DeletedRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(DeletedRow, (), (id))

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Delete& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  auto before = find_account(tx, request.account_id);
  if (!before) return std::unexpected(std::move(before.error()));
  auto detached = tx.query(kDetach, caller.org_id, request.account_id);
  if (!detached) return std::unexpected(db_refusal(ErrorCode::WalletRefused, detached.error()));
  auto deleted = tx.rows<DeletedRow>(kDelete, request.account_id, caller.org_id);
  if (!deleted) return std::unexpected(db_refusal(ErrorCode::WalletRefused, deleted.error()));
  // The dispatcher's rollback gives the detached visits their wallet back.
  if (deleted->empty()) return std::unexpected(ApiError{ErrorCode::WalletMissing, "Billing account not found"});
  std::string reason(api::unicode::trim(request.reason));
  write_wallet_audit(tx, caller,
                     WalletAudit{"billing.account_deleted", request.account_id, *before ? (*before)->name : "",
                                 account_state(*before), json::Object{{"reason", reason}}, std::nullopt});
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
