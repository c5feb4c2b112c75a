#include "accounts.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

constexpr std::string_view kLog = "zizo_server::desk::wallet::accounts";

ApiError refused(std::string detail) { return ApiError{ErrorCode::WalletRefused, std::move(detail)}; }

}  // namespace

// Only queues the request: the WhatsApp sender outside the server builds and
// sends the statement and records how it went on the row.
Reply send_statement(db::Tx& tx, const WalletCaller& caller, const wire::wallet_command::SendStatement& request) {
  if (api::unicode::trim(request.account_id).empty()) return std::unexpected(refused("Which account is missing."));
  auto account = wallet_named(tx, request.account_id);
  if (!account) return std::unexpected(std::move(account.error()));
  auto now = std::chrono::system_clock::now();
  auto at = api::utc_millis_text(now);
  auto id = tokens::time_ordered_uuid(now);
  json::Object row{
      {"id", id},
      {"organization_id", caller.org_id},
      {"kind", "wallet_statement"},
      {"payload", json::Object{{"accountId", request.account_id}}},
      {"requested_by", caller.user_id},
      {"requested_by_name", caller.full_name ? json::Value(*caller.full_name) : json::Value(nullptr)},
      {"requested_at", at},
      {"status", "pending"},
      {"result", nullptr},
      {"message_id", nullptr},
      {"processed_at", nullptr},
      {"created_at", at},
      {"updated_at", at},
  };
  auto queued = insert_records_row(tx, "whatsapp_requests", json::Value(std::move(row)));
  if (!queued) {
    log::warn(kLog, "wallet: WhatsApp request refused: {}", queued.error().message);
    return std::unexpected(
        refused(queued.error().from_server ? queued.error().message : "Could not record the WhatsApp request."));
  }
  return wire::wallet_reply::Requested{std::move(id)};
}

}  // namespace zizo::server::desk::wallet
