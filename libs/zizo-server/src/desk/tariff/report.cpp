/*
 * Builds the commission report: one entry for each referred visit in an optional date range,
 * newest first. Five statements run in turn on the caller's transaction, and the first that fails
 * ends the read with its error. The rows are then joined in memory: each test becomes a priced
 * line grouped under its patient id, and each visit takes its lines, its referrer and its totals
 * into one entry. The visits have to be read first, because their ids select the tests.
 */
#include "reads.hpp"

#include "zizo/api/desk/tariff/report_rules.hpp"
#include "zizo/api/rules/names.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/db/positional.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace zizo::server::desk::tariff {
namespace {

using api::rules::Kobo;

// Both bounds are inclusive and a null bound leaves its side open. The timestamps are rendered as
// UTC text, so the session's time zone cannot shift them. The order given here is the order of the
// report, since the rows are later walked as they come.
constexpr std::string_view kVisits = R"sql(
select id, coalesce(slip_number, '') as slip,
to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') as at,
first_name as first, middle_name as middle, surname, referred_by, referring_facility as facility_text,
referring_doctor_id::text as doctor_id, referring_facility_id::text as facility_id,
coalesce(kobo_of(commission_amount), 0) as commission, commission_status as status,
to_char(commission_paid_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') as paid_at,
commission_paid_notes as notes
from patients
where organization_id = get_my_org_id() and commission_assigned = true
and ($1::text is null or registered_at >= $1::timestamptz)
and ($2::text is null or registered_at <= $2::timestamptz)
order by registered_at desc
)sql";

// These columns are read by position, so the select list has to keep the order described for
// VisitTestRow. Price and commission amount stay null when absent, because a missing price is
// treated differently from a price of zero. Ordering by id fixes the order of the lines within a
// visit.
constexpr std::string_view kVisitTests = R"sql(
select patient_id, coalesce(test_id, ''), coalesce(test_name, ''), kobo_of(price),
commission_type, coalesce(kobo_of(commission_value), 0),
kobo_of(commission_amount)
from patient_tests where organization_id = get_my_org_id() and patient_id = any($1) order by id
)sql";

constexpr std::string_view kPrices = R"sql(
select test_id, coalesce(kobo_of(price), 0) from test_prices
where organization_id = get_my_org_id() and test_id is not null
)sql";

// The ids are cast to text because the visits carry their doctor and facility ids as text too, and
// these become the keys they are looked up by.
constexpr std::string_view kDoctorNames =
    "select id::text, name from referring_doctors where organization_id = get_my_org_id()";
constexpr std::string_view kFacilityNames =
    "select id::text, name from referring_facilities where organization_id = get_my_org_id()";

struct ReferredVisitRow {
  std::int64_t id = 0;
  std::string slip;
  std::string at;
  std::optional<std::string> first;
  std::optional<std::string> middle;
  std::optional<std::string> surname;
  std::optional<std::string> referred_by;
  std::optional<std::string> facility_text;
  std::optional<std::string> doctor_id;
  std::optional<std::string> facility_id;
  std::int64_t commission = 0;
  std::optional<std::string> status;
  std::optional<std::string> paid_at;
  std::optional<std::string> notes;
};
BOOST_DESCRIBE_STRUCT(ReferredVisitRow, (),
                      (id, slip, at, first, middle, surname, referred_by, facility_text, doctor_id, facility_id,
                       commission, status, paid_at, notes))

struct VisitTestRow {
  std::int64_t patient_id = 0;
  std::string test_id;
  std::string test_name;
  // Null when the test row holds no price of its own, which sends the report to the price list. A
  // stored zero is a real price and is kept.
  std::optional<std::int64_t> price;
  std::optional<std::string> commission_type;
  std::int64_t commission_value = 0;
  std::optional<std::int64_t> commission;
};
BOOST_DESCRIBE_STRUCT(VisitTestRow, (),
                      (patient_id, test_id, test_name, price, commission_type, commission_value, commission))

struct PriceRow {
  std::string test_id;
  std::int64_t price = 0;
};
BOOST_DESCRIBE_STRUCT(PriceRow, (), (test_id, price))

struct IdNameRow {
  std::string id;
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(IdNameRow, (), (id, name))

std::expected<api::desk::tariff::TidiedNames, ApiError> tidied_names(db::Tx& tx, std::string_view sql) {
  auto rows = rows_by_position<IdNameRow>(tx, sql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  api::desk::tariff::TidiedNames names;
  // A row with a null name still gets an entry, tidied from the empty text, so its id remains
  // known to the lookup.
  for (auto& row : *rows) names[std::move(row.id)] = api::rules::tidy_name(row.name.value_or(""));
  return names;
}

// Packs the visit ids into one array parameter, so a single statement fetches the tests of the
// whole report. With no visits the array is empty and matches no test.
db::Param bigint_array(const std::vector<ReferredVisitRow>& visits) {
  std::vector<std::int64_t> ids;
  ids.reserve(visits.size());
  for (const auto& visit : visits) ids.push_back(visit.id);
  return db::to_param(ids);
}

// Consumes the visit: its texts are moved into the entry, so the row must not be read afterwards.
// The referral is worked out first, while the fields it needs are still in place.
wire::CommissionEntry entry_of(ReferredVisitRow& visit, std::vector<wire::CommissionLine> lines,
                               const api::desk::tariff::TidiedNames& doctors,
                               const api::desk::tariff::TidiedNames& facilities) {
  namespace rules = api::desk::tariff;
  auto referral = rules::referral_of({visit.doctor_id, visit.facility_id, visit.facility_text, visit.referred_by},
                                     doctors, facilities);
  // Total and commission are both taken from the lines before these are moved into the entry.
  // Lines of 150000 and 50000 kobo give a total of 200000; a visit without lines totals 0.
  Kobo total = 0;
  for (const auto& line : lines) total = api::rules::saturating_add(total, line.price);
  Kobo commission = rules::visit_commission(visit.commission, lines);
  return wire::CommissionEntry{
      .patient_id = visit.id,
      .patient_name = rules::patient_display_name(visit.first, visit.middle, visit.surname),
      .slip_number = std::move(visit.slip),
      .registered_at = std::move(visit.at),
      .referrer_name = std::move(referral.name),
      .referrer_type = referral.kind,
      .referrer_id = std::move(referral.id),
      .tests = std::move(lines),
      .total = total,
      .commission = commission,
      .paid = visit.status == "paid",
      .paid_at = std::move(visit.paid_at),
      .paid_notes = std::move(visit.notes),
  };
}

}  // namespace

std::expected<std::vector<wire::CommissionEntry>, ApiError> read_tariff_report(db::Tx& tx,
                                                                               const std::optional<std::string>& from,
                                                                               const std::optional<std::string>& to) {
  auto visits = tx.rows<ReferredVisitRow>(kVisits, from, to);
  if (!visits) return std::unexpected(desk_internal_error(visits.error()));
  auto tests = rows_by_position<VisitTestRow>(tx, kVisitTests, bigint_array(*visits));
  if (!tests) return std::unexpected(std::move(tests.error()));
  auto price_rows = rows_by_position<PriceRow>(tx, kPrices);
  if (!price_rows) return std::unexpected(std::move(price_rows.error()));
  auto doctors = tidied_names(tx, kDoctorNames);
  if (!doctors) return std::unexpected(std::move(doctors.error()));
  auto facilities = tidied_names(tx, kFacilityNames);
  if (!facilities) return std::unexpected(std::move(facilities.error()));

  std::unordered_map<std::string, Kobo> prices;
  // Keyed by test id, so that a test without its own price can find the listed one.
  for (const auto& row : *price_rows) prices[row.test_id] = row.price;

  std::unordered_map<std::int64_t, std::vector<wire::CommissionLine>> lines;
  for (auto& test : *tests) {
    // The price stored with the test wins, then the list, then zero. With a list price of 300000,
    // a test stored at 250000 stays at 250000, one stored without a price takes 300000, and one
    // that is also absent from the list counts as 0.
    Kobo price = 0;
    if (test.price) {
      price = *test.price;
    } else if (auto found = prices.find(test.test_id); found != prices.end()) {
      price = found->second;
    }
    // Needs the price settled above, so it has to follow the fallback.
    Kobo commission =
        api::desk::tariff::line_commission(test.commission, test.commission_type, test.commission_value, price);
    lines[test.patient_id].push_back(
        wire::CommissionLine{std::move(test.test_id), std::move(test.test_name), price, commission});
  }

  std::vector<wire::CommissionEntry> entries;
  entries.reserve(visits->size());
  for (auto& visit : *visits) {
    std::vector<wire::CommissionLine> own;
    // Moving the lines out relies on a visit id coming up once in the visits. A visit without
    // tests keeps an empty list and is still reported.
    if (auto found = lines.find(visit.id); found != lines.end()) own = std::move(found->second);
    entries.push_back(entry_of(visit, std::move(own), *doctors, *facilities));
  }
  return entries;
}

}  // namespace zizo::server::desk::tariff
