/*
 * Checks that a wallet is named and can be looked up, then puts a wallet_statement request on the
 * WhatsApp queue and answers with the id the queue gave back.
 */
#include "accounts.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/whatsapp_request.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

constexpr std::string_view kLog = "zizo_server::desk::wallet::accounts";

}  // namespace

// Only queues the request: the WhatsApp sender outside the server builds and
// sends the statement and records how it went on the row.
Reply run(Context& ctx, const wire::wallet_command::SendStatement& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  // The trimmed text serves this test only; the lookup and the queued request use the id as it was
  // sent.
  if (api::unicode::trim(request.account_id).empty()) return std::unexpected(refused("Which account is missing."));
  // Only a failure of the lookup matters here; the account it gives is not read.
  auto account = wallet_named(tx, request.account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto now = ctx.now();
  auto id =
      queue_whatsapp_request(tx, {caller.org_id, caller.user_id, caller.full_name}, tokens::time_ordered_uuid(now),
                             "wallet_statement", json::Object{{"accountId", request.account_id}}, now);
  if (!id) {
    log::warn(kLog, "wallet: WhatsApp request refused: {}", id.error().message);
    // The caller sees the error's own text only when from_server is set, and the fixed refusal
    // otherwise. The log line above keeps the message in both cases.
    return std::unexpected(refused(id.error().from_server ? id.error().message : std::string(kWhatsAppRequestRefused)));
  }
  return wire::wallet_reply::Requested{std::move(*id)};
}

}  // namespace zizo::server::desk::wallet
