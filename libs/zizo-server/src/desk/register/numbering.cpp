/*
 * Gives a visit its slip number and receipt serials and stores it, with its tests, payments,
 * ledger charge and discount, through one call to a database function. Each attempt draws new
 * numbers, builds the rows that carry them and makes the call inside a savepoint. A slip number
 * already in use leads to another attempt; any other refusal is turned into an ApiError that ends
 * the registration.
 */
#include "steps.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/desk/savepoint.hpp"

#include <boost/describe/class.hpp>

#include <chrono>
#include <cstdint>
#include <limits>

namespace zizo::server::desk::registration {
namespace {

constexpr std::string_view kNumberingSavepoint = "zizo_register";
// Counts the first try as well, so a taken slip is followed by at most four more.
constexpr int kAttempts = 5;

constexpr std::string_view kSlipNumber = "select allocate_slip_number($1::uuid)";
constexpr std::string_view kReceiptSerial = "select allocate_receipt_serial($1::uuid, $2)";
constexpr std::string_view kRegister = "select register_patient_with_wallet($1, $2, $3, $4, $5, $6)";

// Postgres names the column of an unaliased function call after the function, hence the member's
// name; SerialRow follows the same rule.
struct SlipRow {
  std::string allocate_slip_number;
};
BOOST_DESCRIBE_STRUCT(SlipRow, (), (allocate_slip_number))

struct SerialRow {
  std::int64_t allocate_receipt_serial = 0;
};
BOOST_DESCRIBE_STRUCT(SerialRow, (), (allocate_receipt_serial))

// One serial is drawn even without a payment, as the counter always was.
std::int32_t serial_count(std::size_t rows) {
  // The range is tested before the cast, so the narrowing below cannot change the value.
  if (rows == 0 || rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 1;
  return static_cast<std::int32_t>(rows);
}

// A missing part goes as a null typed as jsonb, so the call has the same six parameters whether or
// not there is a profile, ledger, payment or discount.
db::Param jsonb_or_null(const std::optional<std::string>& text) {
  return text ? db::jsonb(*text) : db::null(db::Type::Jsonb);
}

// The amount the database wrote, read as a person would type it; its sign kept.
Kobo available_kobo(const api::json::Value* available) {
  // A JSON number can arrive here as an unsigned, signed or decimal value, or as a string. Each is
  // brought to text so that one money parser reads them all and no double is involved. Anything
  // else counts as 0.
  if (!available) return 0;
  std::string text;
  if (const auto* u = available->get_if<std::uint64_t>()) {
    text = std::to_string(*u);
  } else if (const auto* s = available->get_if<std::int64_t>()) {
    text = std::to_string(*s);
  } else if (const auto* d = available->get_if<api::json::Decimal>()) {
    text = d->text();
  } else if (const auto* t = available->get_if<std::string>()) {
    text = *t;
  } else {
    return 0;
  }
  // The sign is taken off before parsing and put back after: -300 is parsed as 300, which is 30000
  // kobo, and returned as -30000. An overdrawn wallet is thus shown as negative.
  bool negative = text.starts_with('-');
  auto kobo = api::rules::parse_money(negative ? std::string_view(text).substr(1) : std::string_view(text));
  if (!kobo) return 0;
  return negative ? -*kobo : *kobo;
}

// 'INSUFFICIENT_FUNDS:{"available": 1250.50, "name": "Family Wallet"}'
ApiError wallet_short(std::string_view message) {
  // The message must contain the marker, which refused checks before calling; without it find
  // would return npos and the offset would mean nothing.
  auto after = message.substr(message.find("INSUFFICIENT_FUNDS:") + std::string_view("INSUFFICIENT_FUNDS:").size());
  std::string name = "this wallet";
  Kobo available = 0;
  // If the rest is not a JSON object, the message still goes out with the general name and an
  // available amount of 0.
  auto refusal = api::json::parse(after);
  if (refusal && refusal->get_if<api::json::Object>()) {
    if (const auto* n = refusal->find("name"); n && n->get_if<std::string>()) name = *n->get_if<std::string>();
    available = available_kobo(refusal->find("available"));
  }
  return ApiError{ErrorCode::WalletShort,
                  "Insufficient wallet balance on \"" + name + "\". Available: " + api::rules::money_text(available)};
}

// A refusal of register_patient_with_wallet that ends the registration.
ApiError refused(const db::DbError& error) {
  // Known refusals are recognised by words in the error text, so these strings must match what the
  // database function raises. A missing and a closed account give the same code; anything else is
  // logged and returned as Internal with its text.
  const std::string& text = error.text();
  if (text.find("INSUFFICIENT_FUNDS:") != std::string::npos) return wallet_short(text);
  if (text.find("BILLING_ACCOUNT_NOT_FOUND") != std::string::npos ||
      text.find("BILLING_ACCOUNT_CLOSED") != std::string::npos)
    return ApiError{ErrorCode::WalletMissing, std::nullopt};
  log::error(kLog, "registration refused: {}", text);
  return ApiError{ErrorCode::Internal, text};
}

bool slip_taken(const db::DbError& error) {
  // 23505 is the Postgres code for a unique violation. The text must also mention slip_number,
  // because a clash on another key would not be cured by a new slip.
  return error.sqlstate == "23505" && error.text().find("slip_number") != std::string::npos;
}

}  // namespace

// On success returns the slip number the visit was stored under. Each attempt overwrites
// write.visit.slip_number; the rest of write stays as the caller built it and is sent again
// unchanged.
std::expected<std::string, ApiError> write_visit(db::Tx& tx, const Registration& registration, Kobo net,
                                                 const VisitIds& ids, std::string_view user_id, VisitWrite& write,
                                                 std::chrono::system_clock::time_point now) {
  std::optional<std::string> profile;
  if (write.profile) profile = api::json::to_json(*write.profile);
  for (int attempt = 1;; ++attempt) {
    // Both numbers are drawn outside the savepoint, so undoing a refused write does not undo the
    // draw and the next attempt can move on. The serials of a failed attempt are not reused by the
    // next one.
    auto slip = tx.one<SlipRow>(kSlipNumber, ids.organization_id);
    if (!slip) return std::unexpected(desk_internal_error(slip.error()));
    auto serial = tx.one<SerialRow>(kReceiptSerial, ids.organization_id, serial_count(write.taken.size()));
    if (!serial) return std::unexpected(desk_internal_error(serial.error()));

    Attempt numbers{slip->allocate_slip_number, serial->allocate_receipt_serial, api::utc_millis_text(now)};
    auto docs = attempt_rows(registration, net, write.taken, ids, user_id, numbers, auth::random_uuid);
    write.visit.slip_number = numbers.slip_number;
    std::optional<std::string> payments, ledger;
    // No payments are sent as null, not as an empty list.
    if (!docs.payments.empty()) payments = api::json::to_json(docs.payments);
    if (docs.ledger) ledger = api::json::to_json(*docs.ledger);

    auto written = in_savepoint(tx, kNumberingSavepoint, [&] {
      return tx.query(kRegister, jsonb_or_null(profile), db::jsonb(api::json::to_json(write.visit)),
                      db::jsonb(write.tests), jsonb_or_null(ledger), jsonb_or_null(payments),
                      jsonb_or_null(write.discounts));
    });
    // A failure of the savepoint itself is not retried; only the inner result says whether the
    // visit was written.
    if (!written) return std::unexpected(desk_internal_error(written.error()));
    if (*written) return std::move(numbers.slip_number);
    const auto& error = written->error();
    // On the fifth attempt a taken slip also goes through refused, which knows no special case for
    // it and answers Internal.
    if (!slip_taken(error) || attempt >= kAttempts) return std::unexpected(refused(error));
    log::warn(kLog, "slip {} was taken by another desk; taking the next one", numbers.slip_number);
  }
}

}  // namespace zizo::server::desk::registration
