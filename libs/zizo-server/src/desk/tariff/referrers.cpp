/*
 * Builds the list of referrers with their referral counts and debts, and looks up a phone's
 * referrer consent. For the list, doctors, facilities, the commission report and the clinic name
 * are read in turn, and any failure ends the read. The report is then tallied by referrer id in
 * memory, and both kinds are turned into one row type, joined to their tallies and sorted
 * together. Consent is a separate single query.
 */
#include "reads.hpp"

#include "zizo/api/desk/tariff/report_rules.hpp"
#include "zizo/api/rules/names.hpp"
#include "zizo/server/db/positional.hpp"

#include <boost/describe/class.hpp>

#include <utility>

namespace zizo::server::desk::tariff {
namespace {

// The left join keeps doctors who have no facility. Two columns are both called name, so the rows
// must be mapped by position.
constexpr std::string_view kDoctors =
    "select d.id::text, d.name, d.facility_id::text, f.name, d.phone, d.email, d.is_active\n"
    "from referring_doctors d left join referring_facilities f on f.id = d.facility_id\n"
    "where d.organization_id = get_my_org_id() order by d.name";

constexpr std::string_view kFacilities =
    "select id::text, name, address, phone, email, is_active from referring_facilities\n"
    "where organization_id = get_my_org_id() order by name";

constexpr std::string_view kClinicName = "select name from organizations where id = get_my_org_id()";

// The phone is normalised by wa_id_of before it is compared, and id breaks ties between consents
// recorded at the same moment, so the latest is well defined.
constexpr std::string_view kConsent =
    "select status from messaging_consents\n"
    "where organization_id = get_my_org_id() and category = 'referrer' and phone = public.wa_id_of($1)\n"
    "order by recorded_at desc, id desc limit 1";

// The described order below must match the select list of kDoctors; swapping two text members
// would still compile and would mix up their values.
struct DoctorRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> facility_id;
  std::optional<std::string> facility_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(DoctorRow, (), (id, name, facility_id, facility_name, phone, email, is_active))

struct FacilityRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<bool> is_active;
};
BOOST_DESCRIBE_STRUCT(FacilityRow, (), (id, name, address, phone, email, is_active))

struct NameRow {
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(NameRow, (), (name))

struct StatusRow {
  std::optional<std::string> status;
};
BOOST_DESCRIBE_STRUCT(StatusRow, (), (status))

}  // namespace

std::expected<wire::ReferrersData, ApiError> read_referrers(Context& ctx, std::string_view since) {
  db::Tx& tx = ctx.tx;
  using api::rules::tidy_name;
  auto doctors = rows_by_position<DoctorRow>(tx, kDoctors);
  if (!doctors) return std::unexpected(std::move(doctors.error()));
  auto facilities = rows_by_position<FacilityRow>(tx, kFacilities);
  if (!facilities) return std::unexpected(std::move(facilities.error()));
  // Read without bounds on purpose of the tally: since is applied there, not in the query, so
  // entries from before it are still available for what is owed.
  auto report = read_tariff_report(tx, std::nullopt, std::nullopt);
  if (!report) return std::unexpected(std::move(report.error()));
  auto clinic = rows_by_position<NameRow>(tx, kClinicName);
  if (!clinic) return std::unexpected(std::move(clinic.error()));

  auto tallies = api::desk::tariff::tally_referrers(*report, since);
  // A referrer absent from the report gets a default tally, so it still appears in the list.
  auto tally_of = [&](const std::string& id) {
    auto found = tallies.find(id);
    return found == tallies.end() ? api::desk::tariff::ReferrerTally{} : found->second;
  };

  std::vector<wire::ReferrerRow> rows;
  rows.reserve(doctors->size() + facilities->size());
  for (auto& doctor : *doctors) {
    // Looked up before the row is built, because doctor.id is moved away there.
    auto tally = tally_of(doctor.id);
    std::optional<std::string> facility_name;
    // Stays empty for a doctor without a facility, rather than becoming an empty name.
    if (doctor.facility_name) facility_name = tidy_name(*doctor.facility_name);
    // Comparing the optional is_active with false makes a null count as active; only a stored
    // false marks the referrer inactive.
    rows.push_back(wire::ReferrerRow{
        .id = std::move(doctor.id),
        .kind = wire::ReferrerKind::Doctor,
        .name = tidy_name(doctor.name.value_or("")),
        .facility_id = std::move(doctor.facility_id),
        .facility_name = std::move(facility_name),
        .phone = std::move(doctor.phone),
        .email = std::move(doctor.email),
        .address = std::nullopt,
        .is_active = doctor.is_active != false,
        .referrals = tally.referrals,
        .owed = tally.owed,
    });
  }
  // Facilities follow the same steps, with an address in place of the link to a parent facility.
  for (auto& facility : *facilities) {
    auto tally = tally_of(facility.id);
    rows.push_back(wire::ReferrerRow{
        .id = std::move(facility.id),
        .kind = wire::ReferrerKind::Facility,
        .name = tidy_name(facility.name.value_or("")),
        .facility_id = std::nullopt,
        .facility_name = std::nullopt,
        .phone = std::move(facility.phone),
        .email = std::move(facility.email),
        .address = std::move(facility.address),
        .is_active = facility.is_active != false,
        .referrals = tally.referrals,
        .owed = tally.owed,
    });
  }
  // Both queries sort by name, but the rows were appended doctors first, so the joined list needs
  // its own sort.
  api::desk::tariff::sort_referrers(rows);
  std::string clinic_name;
  // A missing or null clinic name gives an empty string, not an error.
  if (!clinic->empty() && clinic->front().name) clinic_name = std::move(*clinic->front().name);
  return wire::ReferrersData{std::move(rows), std::move(clinic_name)};
}

std::expected<bool, ApiError> read_referrer_consent(Context& ctx, std::string_view phone) {
  db::Tx& tx = ctx.tx;
  auto rows = rows_by_position<StatusRow>(tx, kConsent, phone);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // No recorded consent, a null status and any status other than granted all answer false, so
  // consent has to be explicit.
  return !rows->empty() && rows->front().status == "granted";
}

}  // namespace zizo::server::desk::tariff
