/*
 * Records what is paid now towards a visit, possibly split over several tenders, as one payment
 * row per tender. The tenders are checked before the visit row is locked, so a request refused
 * there holds no lock. Under the lock the earlier payments are counted, receipt serials are taken
 * and the rows are built, and apply_visit_payments gets them all in one call as JSON. Its answer
 * becomes the Settled reply, while its error text is turned into a desk message by refusal and
 * overpaid.
 */
#include "steps.hpp"

#include "../register/documents.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/api/rules/names.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::visit {
namespace {

using api::rules::Kobo;
using api::rules::PaymentMethod;
using api::rules::Tender;
namespace visit_reply = api::desk::visit::visit_reply;

// The visit is locked before its payments are counted, so that two desks
// settling it at once number their receipts one after the other.
constexpr std::string_view kVisit = R"sql(
  select slip_number, uuid::text as uuid, organization_id::text as org
    from patients where id = $1 and organization_id = get_my_org_id()
     for update
)sql";
constexpr std::string_view kCount =
    "select count(*) as count from visit_payments where organization_id = $1::uuid and patient_id = $2";
// Answers the first of a run of $2 serials for the clinic; the rows number themselves upwards from
// it.
constexpr std::string_view kSerial = "select allocate_receipt_serial($1::uuid, $2) as first";
constexpr std::string_view kReceiver = "select full_name from profiles where id = $1::uuid";
constexpr std::string_view kSavepoint = "zizo_settle";
// The function's answer, its members taken only when of the expected kind.
constexpr std::string_view kApply = R"sql(
  select case when jsonb_typeof(r -> 'paid_amount') = 'number' then r ->> 'paid_amount' end as paid,
         case when jsonb_typeof(r -> 'payment_status') = 'string' then r ->> 'payment_status' end as status,
         case when jsonb_typeof(r -> 'payment_method') = 'string' then r ->> 'payment_method' end as method
    from (select apply_visit_payments($1) as r) applied
)sql";

// The member names match the column aliases in kVisit, as the other row types here match theirs,
// so rename both together.
struct VisitRow {
  std::string slip_number;
  std::string uuid;
  std::string org;
};
BOOST_DESCRIBE_STRUCT(VisitRow, (), (slip_number, uuid, org))

struct CountRow {
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(CountRow, (), (count))

struct SerialRow {
  std::int64_t first = 0;
};
BOOST_DESCRIBE_STRUCT(SerialRow, (), (first))

struct ReceiverRow {
  std::optional<std::string> full_name;
};
BOOST_DESCRIBE_STRUCT(ReceiverRow, (), (full_name))

struct AppliedRow {
  // Each is null when the function's answer lacks the member or holds another JSON kind; the reply
  // then falls back to a default.
  std::optional<std::string> paid;
  std::optional<std::string> status;
  std::optional<std::string> method;
};
BOOST_DESCRIBE_STRUCT(AppliedRow, (), (paid, status, method))

ApiError bad_amount(std::string detail) { return ApiError{ErrorCode::BadAmount, std::move(detail)}; }

// Cash, POS and transfer as the clinic enabled them, or all three when it
// enabled none of them. A balance is never charged to a wallet here.
std::vector<PaymentMethod> settlement_methods(const std::vector<PaymentMethod>& enabled) {
  // The result follows this order and not the clinic's: enabled as {Transfer, Cash}, it comes out
  // as {Cash, Transfer}.
  constexpr std::array kSettling{PaymentMethod::Cash, PaymentMethod::Pos, PaymentMethod::Transfer};
  std::vector<PaymentMethod> methods;
  for (auto method : kSettling)
    if (std::ranges::find(enabled, method) != enabled.end()) methods.push_back(method);
  if (methods.empty()) methods.assign(kSettling.begin(), kSettling.end());
  return methods;
}

// Turns a JSON amount in naira into kobo: the whole number 1500 gives 150000. The bound is tested
// before multiplying, so a number too large for Kobo gives nullopt instead of overflowing.
// Decimals are parsed from their text, which avoids floating-point rounding, and any other kind of
// value gives nullopt.
std::optional<Kobo> kobo_of(const api::json::Value& value) {
  if (const auto* whole = value.get_if<std::uint64_t>())
    return *whole <= static_cast<std::uint64_t>(std::numeric_limits<Kobo>::max() / 100)
               ? std::optional<Kobo>(static_cast<Kobo>(*whole) * 100)
               : std::nullopt;
  if (const auto* real = value.get_if<api::json::Decimal>()) return api::rules::parse_money(real->text());
  return std::nullopt;
}

// "OVERPAYMENT:" followed by {"outstanding": ..., "written_off": ..., ...}:
// how much was still owing when the payments were refused, and how much of
// the visit had been written off.
ApiError overpaid(std::string_view text) {
  constexpr std::string_view kMarker = "OVERPAYMENT:";
  // The marker must be in the text, which refusal checks before calling; without it find returns
  // npos and this offset would be meaningless.
  auto rest = text.substr(text.find(kMarker) + kMarker.size());
  std::optional<Kobo> outstanding;
  std::optional<Kobo> written_off;
  if (auto parsed = api::json::parse(rest)) {
    if (const auto* member = parsed->find("outstanding")) outstanding = kobo_of(*member);
    if (const auto* member = parsed->find("written_off")) written_off = kobo_of(*member);
  }
  // The amount still owing is preferred, then the write-off. An outstanding of 1500 names that
  // sum; an outstanding of 0 with 500 written off gives the second message. JSON that does not
  // parse leaves both unset and ends in the paid-in-full message.
  if (outstanding && *outstanding >= 1)
    return ApiError{
        ErrorCode::Overpaid,
        fmt::format("Only {} is still owing on this visit. Someone may have taken a payment at another desk.",
                    api::rules::money_text(*outstanding))};
  if (written_off && *written_off >= 1)
    return ApiError{ErrorCode::Overpaid,
                    "This visit owes nothing. Someone may have written it off or taken a payment at another desk."};
  return ApiError{ErrorCode::Overpaid,
                  "This visit is already paid in full. Someone may have taken a payment at another desk."};
}

// The function's refusals by their markers; anything else is a failure of
// ours, logged and answered without its text.
ApiError refusal(const db::DbError& error) {
  // Markers are matched anywhere in the error text and the first match wins, so the order of these
  // tests decides the answer if a text holds more than one.
  const auto& text = error.text();
  auto has = [&](std::string_view marker) { return text.find(marker) != std::string::npos; };
  if (has("OVERPAYMENT:")) return overpaid(text);
  if (has("VISIT_NOT_FOUND")) return bad_amount("That visit no longer exists.");
  if (has("NO_PAYMENTS") || has("EMPTY_PAYMENT_ROW")) return bad_amount("No payment was entered.");
  if (has("MIXED_OR_MISSING_VISIT")) return bad_amount("Those payments are not all for one visit.");
  return desk_internal_error(error);
}

}  // namespace

std::expected<api::desk::visit::VisitReply, ApiError> run(
    Context& ctx, const api::desk::visit::visit_command::SettleBalance& command) {
  // Tenders of 0 are dropped here: {1000, 0} goes on as one payment. The negative test below looks
  // at the full command because this filter has already removed such tenders from kept.
  std::vector<Tender> kept;
  std::ranges::copy_if(command.tenders, std::back_inserter(kept), [](const Tender& t) { return t.amount > 0; });
  if (kept.empty()) return std::unexpected(bad_amount("No payment was entered."));
  // A tender of nothing is left out; one below nothing would take money back
  // (a payment is corrected by its own reversal), so it is refused rather
  // than dropped from what the desk sent.
  if (std::ranges::any_of(command.tenders, [](const Tender& t) { return t.amount < 0; }))
    return std::unexpected(bad_amount("Enter an amount greater than zero"));

  auto& tx = ctx.tx;
  auto settings = setup::organisation_settings(tx);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Each kept tender must name a method from this list. The check also guarantees that the method
  // is set, which the row building below relies on.
  auto methods = settlement_methods(settings->payments.methods);
  for (const auto& tender : kept)
    if (!tender.method || std::ranges::find(methods, *tender.method) == methods.end())
      return std::unexpected(bad_amount("Choose how this part was paid"));

  // An id that does not exist and a visit of another clinic both give no row, and so the same
  // UnknownVisit. The row stays locked until the transaction ends, which keeps the count below
  // valid while the receipts are written.
  auto visit = tx.one_or_none<VisitRow>(kVisit, command.visit_id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!*visit) return std::unexpected(ApiError{ErrorCode::UnknownVisit, std::nullopt});
  const auto& v = **visit;
  auto earlier = tx.one<CountRow>(kCount, v.org, command.visit_id);
  if (!earlier) return std::unexpected(desk_internal_error(earlier.error()));
  auto count = kept.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                   ? static_cast<std::int32_t>(kept.size())
                   : 1;
  // One serial is taken per kept tender, in a single call, so the payments of one settlement get
  // consecutive serials.
  auto serial = tx.one<SerialRow>(kSerial, v.org, count);
  if (!serial) return std::unexpected(desk_internal_error(serial.error()));
  auto receiver = tx.one_or_none<ReceiverRow>(kReceiver, ctx.user_id);
  if (!receiver) return std::unexpected(desk_internal_error(receiver.error()));
  // A missing profile or an empty name column does not stop the payment; the row then carries the
  // profile id without a name.
  std::optional<std::string> receiver_name;
  if (*receiver && (*receiver)->full_name) receiver_name = api::rules::tidy_name(*(*receiver)->full_name);

  // Read once, so that all payments of this settlement share the same received and created time.
  auto now = api::utc_millis_text(ctx.now());
  std::vector<registration::PaymentDoc> rows;
  rows.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Numbering goes on from the payments already there: with slip S7, two earlier payments and
    // two tenders, the receipts are S7/3 and S7/4. The serial counts separately, so a first serial
    // of 41 gives 41 and 42.
    auto n = earlier->count + static_cast<std::int64_t>(i) + 1;
    rows.push_back({.id = auth::random_uuid(),
                    .organization_id = v.org,
                    .patient_id = command.visit_id,
                    .patient_uuid = v.uuid,
                    .amount = registration::naira_json(kept[i].amount),
                    .method = *kept[i].method,
                    .receipt_number = fmt::format("{}/{}", v.slip_number, n),
                    .receipt_serial = serial->first + static_cast<std::int64_t>(i),
                    .received_by_profile_id = ctx.user_id,
                    .received_by_name = receiver_name,
                    .received_at = now,
                    .stage = "collection",
                    .created_at = now});
  }

  // PostgreSQL aborts a transaction on an error unless it is rolled back to a savepoint, hence the
  // wrapper. Two results come back nested: a failure in the outer one is answered as an internal
  // error, and the inner one is the statement's own, whose text is searched for the refusal
  // markers.
  auto applied =
      in_savepoint(tx, kSavepoint, [&] { return tx.one<AppliedRow>(kApply, db::jsonb(api::json::to_json(rows))); });
  if (!applied) return std::unexpected(desk_internal_error(applied.error()));
  if (!*applied) return std::unexpected(refusal(applied->error()));
  auto& a = **applied;
  return visit_reply::Settled{.paid = a.paid ? api::rules::parse_money(*a.paid).value_or(0) : 0,
                              .status = std::move(a.status).value_or("partial"),
                              .method = std::move(a.method).value_or("cash")};
}

}  // namespace zizo::server::desk::visit
