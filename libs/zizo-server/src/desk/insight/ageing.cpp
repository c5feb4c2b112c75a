// The commission ageing report: every visit with a referral commission
// assigned, with its referrer, amount and status. The desk ages them.

#include "zizo/api/rules/names.hpp"
#include "zizo/server/desk/insight.hpp"

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>
#include <utility>

namespace zizo::server::desk::insight {
namespace {

// A stored commission_amount other than zero wins; null or zero falls back to the sum over the
// visit's tests. A test's own amount comes first, then its percentage or flat value: a price of
// 5000 at 10 percent is 500, so 50000 kobo. A test with no usable type or a negative result adds
// 0, and the cap keeps the sum within bigint. Doctors and facilities join only within the visit's
// own clinic, so a link to another clinic's row gives no name.
constexpr std::string_view kAgeing =
    "select (extract(epoch from p.registered_at) * 1000)::bigint as registered_at, p.referred_by, "
    "p.referring_facility, d.name as doctor_name,\n"
    "f.name as facility_name, d.id::text as doctor_id, f.id::text as facility_id,\n"
    "coalesce(p.commission_status, 'pending') as status,\n"
    "case when coalesce(p.commission_amount, 0) <> 0 then coalesce(kobo_of(p.commission_amount), 0)\n"
    "else coalesce((select least(coalesce(sum(greatest(coalesce(kobo_of(case\n"
    "when t.commission_amount is not null then t.commission_amount\n"
    "when t.commission_type = 'percentage' then coalesce(t.price, 0) * coalesce(t.commission_value, 0) * 0.01\n"
    "when t.commission_type in ('flat', 'fixed') then coalesce(t.commission_value, 0)\n"
    "end), 0), 0)), 0), 9223372036854775807)::bigint\n"
    "from patient_tests t where t.patient_id = p.id), 0) end as amount\n"
    "from patients p\n"
    "left join referring_doctors d on d.id::text = p.referring_doctor_id::text and d.organization_id = "
    "p.organization_id\n"
    "left join referring_facilities f on f.id::text = p.referring_facility_id::text and f.organization_id = "
    "p.organization_id\n"
    "where p.organization_id = get_my_org_id() and p.commission_assigned = true";

// registered_at is in milliseconds since 1970 and amount in kobo. The doctor and facility fields
// are empty when the left join found no row.
struct AgeRow {
  std::optional<std::int64_t> registered_at;
  std::optional<std::string> referred_by;
  std::optional<std::string> referring_facility;
  std::optional<std::string> doctor_name;
  std::optional<std::string> facility_name;
  std::optional<std::string> doctor_id;
  std::optional<std::string> facility_id;
  std::string status;
  std::int64_t amount = 0;
};
BOOST_DESCRIBE_STRUCT(AgeRow, (),
                      (registered_at, referred_by, referring_facility, doctor_name, facility_name, doctor_id,
                       facility_id, status, amount))

bool typed(const std::optional<std::string>& text) { return text && !text->empty(); }

// `type` only ever views a string literal, so it stays valid after the row is gone; `id` is set
// for linked referrers alone.
struct Referrer {
  std::string name;
  std::string_view type;
  std::optional<std::string> id;
};

// A linked doctor, a linked facility, typed facility text, typed referrer
// text, in that order; "-" when there is none.
Referrer referrer_of(AgeRow& row) {
  // Moves the chosen name and id out of the row, so it can be asked only once per row. A link
  // whose doctor was not found has no name here and falls through to the next choice.
  if (row.doctor_name) return {std::move(*row.doctor_name), "doctor", std::move(row.doctor_id)};
  if (row.facility_name) return {std::move(*row.facility_name), "facility", std::move(row.facility_id)};
  if (typed(row.referring_facility)) return {std::move(*row.referring_facility), "facility", std::nullopt};
  if (typed(row.referred_by)) return {std::move(*row.referred_by), "doctor", std::nullopt};
  return {"-", "doctor", std::nullopt};
}

wire::AgeEntry entry_of(AgeRow&& row) {
  auto referrer = referrer_of(row);
  // The placeholder skips the tidying, so it reaches the desk exactly as "-".
  if (referrer.name != "-") referrer.name = api::rules::tidy_name(referrer.name);
  // A visit without a registration time is given 0, which reads as the start of 1970. The status
  // is still intact here, since referrer_of moves only names and ids.
  return {row.registered_at.value_or(0),
          std::move(referrer.name),
          std::string(referrer.type),
          std::move(referrer.id),
          row.amount,
          std::move(row.status)};
}

}  // namespace

std::expected<std::vector<wire::AgeEntry>, ApiError> read_commission_ageing(db::Tx& tx) {
  // Checked before the query, so a caller who is no administrator causes no read of the clinic's
  // commissions.
  if (auto admin = caller_is_admin(tx); !admin) return std::unexpected(std::move(admin.error()));
  auto rows = tx.rows<AgeRow>(kAgeing);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<wire::AgeEntry> entries;
  entries.reserve(rows->size());
  for (auto& row : *rows) entries.push_back(entry_of(std::move(row)));
  return entries;
}

}  // namespace zizo::server::desk::insight
