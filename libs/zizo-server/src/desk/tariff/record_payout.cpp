/*
 * Records a payout to a referring doctor or facility and answers with the details for its voucher.
 * The form is checked first, then the payee, and after that a voucher number is allocated and
 * joined with the clinic's prefix. The payout goes to the database function as one JSON row with
 * the visit ids beside it, and that function's answer supplies the linked count. Each step returns
 * at once on failure, so the later ones can rely on the earlier.
 */
#include "commission_commands.hpp"

#include "../desk/cleaned.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/payout_voucher.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;

// The clinic's voucher counter (on a workstation, its block of it), never a
// count of the payouts this database holds: the cloud and every PC number
// vouchers, and each must print one no other place prints.
constexpr std::string_view kVoucher = "select public.allocate_voucher_number(get_my_org_id()) as number";
// A null prefix or a missing row is treated as an empty prefix.
constexpr std::string_view kPrefix = "select slip_prefix from organizations where id = get_my_org_id()";
// Refuses the whole payout when a named visit is already paid or not the
// clinic's, so a voucher never claims money for a visit it does not pay.
constexpr std::string_view kRecord = "select public.record_commission_payout($1::jsonb, $2::bigint[])";

// The payee: a referrer of the caller's clinic of the kind the payout names.
constexpr std::string_view kDoctor =
    "select count(*) from referring_doctors where id = zizo_uuid($1) and organization_id = get_my_org_id()";
constexpr std::string_view kFacility =
    "select count(*) from referring_facilities where id = zizo_uuid($1) and organization_id = get_my_org_id()";

// Matched exactly, so Cash with a capital is refused.
constexpr std::array<std::string_view, 4> kMethods{"cash", "pos", "transfer", "cheque"};

// The members of these row types carry the names of the result columns: PostgreSQL calls an
// unaliased count(*) column count, and names a function call's column after the function.
struct CountRow {
  std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(CountRow, (), (count))

struct VoucherRow {
  std::int64_t number = 0;
};
BOOST_DESCRIBE_STRUCT(VoucherRow, (), (number))

struct PrefixRow {
  std::optional<std::string> slip_prefix;
};
BOOST_DESCRIBE_STRUCT(PrefixRow, (), (slip_prefix))

struct RecordedRow {
  std::optional<std::string> record_commission_payout;
};
BOOST_DESCRIBE_STRUCT(RecordedRow, (), (record_commission_payout))

// The member `linked` of what the function returned, 0 when unreadable.
std::int64_t linked_of(const std::optional<std::string>& returned) {
  // Reading the count cannot fail the payout, which is recorded by this point: null, malformed
  // JSON, a missing member or a non-integer all give 0. For example {"linked": 3} gives 3 and
  // {"linked": "3"} gives 0.
  if (!returned) return 0;
  auto value = json::parse(*returned);
  if (!value) return 0;
  const auto* linked = value->find("linked");
  if (!linked) return 0;
  if (const auto* signed_count = linked->get_if<std::int64_t>()) return *signed_count;
  // The parsed number may be held as unsigned; one too large for a signed 64-bit integer gives 0
  // instead of wrapping to a negative.
  if (const auto* count = linked->get_if<std::uint64_t>();
      count && *count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(*count);
  return 0;
}

// Returns the first problem found, so a form with several shows them one at a time.
std::optional<ApiError> form_refusal(const wire::PayoutInput& payout) {
  // Amounts are whole numbers, so this turns away zero and negatives alike.
  if (payout.amount < 1) return ApiError{ErrorCode::TariffRefused, "Enter the amount being paid"};
  if (std::ranges::find(kMethods, payout.method) == kMethods.end())
    return ApiError{ErrorCode::TariffRefused, "Choose how it was paid"};
  if (payout.patient_ids.empty())
    return ApiError{ErrorCode::TariffRefused, "Choose which referrals this payment covers"};
  return std::nullopt;
}

}  // namespace

Reply record_payout(Context& ctx, const wire::PayoutInput& payout) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  // This refers into acting, which must therefore stay alive and unmoved for the rest of the
  // function.
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  // One reading of the clock feeds the row's id, paid_at and created_at, so they agree.
  const auto now = ctx.now();
  if (auto refusal = form_refusal(payout)) return std::unexpected(std::move(*refusal));
  // The kind picks the payee query, the table named in the error and the stored referrer_type;
  // anything other than Doctor is handled as a facility.
  bool to_doctor = payout.referrer_type == wire::ReferrerKind::Doctor;
  auto payee = tx.one<CountRow>(to_doctor ? kDoctor : kFacility, payout.referrer_id);
  if (!payee) return std::unexpected(db_refusal(ErrorCode::TariffRefused, payee.error()));
  // Zero means the id is unknown in this clinic or belongs to the other kind of referrer.
  if (payee->count != 1)
    return std::unexpected(tariff_row_gone(to_doctor ? "referring_doctors" : "referring_facilities"));

  // Asked for after the form and payee checks, so a payout refused by either does not request a
  // number.
  auto number = tx.one<VoucherRow>(kVoucher);
  if (!number) return std::unexpected(db_refusal(ErrorCode::TariffRefused, number.error()));
  auto prefix = tx.one_or_none<PrefixRow>(kPrefix);
  if (!prefix) return std::unexpected(desk_internal_error(prefix.error()));
  std::string slip_prefix = *prefix ? (*prefix)->slip_prefix.value_or("") : "";
  auto voucher = api::rules::payout_voucher_number(slip_prefix, static_cast<std::uint64_t>(number->number));

  auto paid_at = api::utc_millis_text(now);
  auto reference = referrers::cleaned(payout.reference);
  auto note = referrers::cleaned(payout.note);
  // Counts the visits the form named, whereas linked in the reply is what the database function
  // reports.
  auto entry_count = static_cast<std::int64_t>(payout.patient_ids.size());
  // The clinic and the authoriser come from the acting user, not from the form, so a request
  // cannot name others in their place.
  json::Value row = json::Object{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", caller.org_id},
      {"referrer_type", to_doctor ? "doctor" : "facility"},
      {"referrer_id", payout.referrer_id},
      {"referrer_name", payout.referrer_name},
      {"amount", audit_money(payout.amount)},
      {"entry_count", entry_count},
      {"method", payout.method},
      {"reference", json::or_null(reference)},
      {"paid_at", paid_at},
      {"authorised_by_profile_id", caller.user_id},
      {"authorised_by_name", json::or_null(caller.full_name)},
      {"voucher_number", voucher},
      {"reverses_id", nullptr},
      {"note", json::or_null(note)},
      {"created_at", paid_at},
  };
  // The row and the visit ids travel in one call, so recording the payout and paying its visits
  // are not separate steps here.
  auto recorded = tx.one<RecordedRow>(kRecord, db::jsonb(json::to_json(row)), payout.patient_ids);
  if (!recorded) return std::unexpected(db_refusal(ErrorCode::TariffRefused, recorded.error()));

  // The reply reuses the values that were stored, so the voucher shows the same number, time and
  // cleaned texts as the row.
  return wire::tariff_reply::PayoutRecorded{
      .payout = {.voucher_number = std::move(voucher),
                 .referrer_name = payout.referrer_name,
                 .amount = payout.amount,
                 .entry_count = entry_count,
                 .method = payout.method,
                 .reference = std::move(reference),
                 .note = std::move(note),
                 .paid_at = std::move(paid_at),
                 .authorised_by_name = caller.full_name},
      .linked = linked_of(recorded->record_commission_payout),
  };
}

}  // namespace zizo::server::desk::tariff
