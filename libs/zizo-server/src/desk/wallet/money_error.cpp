#include "frame.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"

#include <string>
#include <string_view>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// The naira the refusal carries, as kobo; 0 when it carries none it can read.
api::rules::Kobo available_kobo(const json::Value& details) {
  const json::Value* available = details.get_if<json::Object>() ? details.find("available") : nullptr;
  if (!available) return 0;
  std::string text = json::to_json(*available);
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  while (digits.starts_with('-')) digits.remove_prefix(1);
  auto kobo = api::rules::parse_money(digits);
  if (!kobo) return 0;
  return negative ? -*kobo : *kobo;
}

}  // namespace

ApiError money_db_error(const db::DbError& error) {
  const std::string message = error.from_server ? error.message : std::string();
  constexpr std::string_view kShort = "INSUFFICIENT_FUNDS:";
  if (auto at = message.find(kShort); at != std::string::npos) {
    if (auto details = json::parse(std::string_view(message).substr(at + kShort.size())))
      return refused("Insufficient wallet balance. Available credit: ₦" +
                     api::rules::money_text_grouped(available_kobo(*details)));
  }
  if (message.find("BILLING_ACCOUNT_CLOSED") != std::string::npos)
    return refused("This wallet is closed. Reopen it before charging it or taking money into it.");
  if (message.find("BILLING_ACCOUNT_NOT_FOUND") != std::string::npos) return refused("Billing account not found");
  // The charge rule's code word means nothing to a desk; what it can act on is
  // that no money was taken for the charge.
  if (message.find("WALLET_CHARGE_UNDEBITED") != std::string::npos)
    return refused(
        "This charge was not taken from the wallet, so it was not recorded. Charge it again from the wallet.");
  if (!message.empty()) return refused(message);
  log::error("zizo_server::desk::wallet::money", "wallet: charge failed: {}", error.text());
  return refused("Failed to log external charge");
}

}  // namespace zizo::server::desk::wallet
