/*
 * Gathers the registration setup from the clinic's settings, tests, prices, referrers, wallets and
 * staff. The referring doctors and facilities are read here, with their names tidied; the other
 * parts come from the functions in the setup namespace. All of them share the context's
 * transaction, and the answer is put together only when every read has succeeded.
 */
#include "setup.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

namespace zizo::server::desk {
namespace {

using api::desk::referrers::Doctor;
using api::desk::referrers::Facility;

// The left join keeps doctors who have no facility, with a null facility name. The facility's own
// is_active is not tested, so a doctor may carry a facility that kFacilities leaves out.
constexpr std::string_view kDoctors = R"sql(
select d.id::text, d.name, d.facility_id::text, f.name
from referring_doctors d left join referring_facilities f on f.id = d.facility_id
where d.organization_id = get_my_org_id() and d.is_active
order by d.name
)sql";

// The order is that of the stored names; tidying happens afterwards and does not sort again.
constexpr std::string_view kFacilities = R"sql(
select id::text, name, address from referring_facilities
where organization_id = get_my_org_id() and is_active order by name
)sql";

// The fields follow the select order of kDoctors, because rows are mapped by position; the
// facility's name comes fourth, after its id.
struct DoctorRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> facility_id;
  std::optional<std::string> facility_name;
};
BOOST_DESCRIBE_STRUCT(DoctorRow, (), (id, name, facility_id, facility_name))

struct FacilityRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> address;
};
BOOST_DESCRIBE_STRUCT(FacilityRow, (), (id, name, address))

std::expected<std::vector<Doctor>, ApiError> doctors(db::Tx& tx) {
  auto result = tx.query(kDoctors);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto rows = db::by_position<DoctorRow>(*result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<Doctor> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    std::optional<std::string> facility_name;
    // A missing facility name stays empty instead of becoming an empty string, so the answer still
    // tells the two apart. The doctor's own name has no such case: null is tidied as empty text.
    if (row.facility_name) facility_name = api::rules::tidy_name(*row.facility_name);
    out.push_back({std::move(row.id), api::rules::tidy_name(row.name.value_or("")), std::move(row.facility_id),
                   std::move(facility_name)});
  }
  return out;
}

// Works as doctors does, with tx.rows doing the query and the mapping in one call, so a single
// check covers both failures. The address is passed on as stored.
std::expected<std::vector<Facility>, ApiError> facilities(db::Tx& tx) {
  auto rows = tx.rows<FacilityRow>(kFacilities);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<Facility> out;
  out.reserve(rows->size());
  for (auto& row : *rows)
    out.push_back({std::move(row.id), api::rules::tidy_name(row.name.value_or("")), std::move(row.address)});
  return out;
}

}  // namespace

// The query carries no parameters that matter here, so it is left unnamed. Errors from the reads
// are already ApiErrors and are handed on unchanged.
std::expected<api::desk::setup::Setup, ApiError> run(Context& ctx, const api::desk::query::RegistrationSetup&) {
  auto settings = setup::organisation_settings(ctx.tx);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto catalogue = setup::custom_tests(ctx.tx);
  if (!catalogue) return std::unexpected(std::move(catalogue.error()));
  auto prices = setup::test_prices(ctx.tx);
  if (!prices) return std::unexpected(std::move(prices.error()));
  auto doctor_list = doctors(ctx.tx);
  if (!doctor_list) return std::unexpected(std::move(doctor_list.error()));
  auto facility_list = facilities(ctx.tx);
  if (!facility_list) return std::unexpected(std::move(facility_list.error()));
  auto wallets = setup::open_accounts(ctx.tx);
  if (!wallets) return std::unexpected(std::move(wallets.error()));
  auto staff = setup::staff_names(ctx.tx);
  if (!staff) return std::unexpected(std::move(staff.error()));
  // The parts are moved out of their locals, which must not be used after this; the policy is
  // passed without a move.
  return api::desk::setup::Setup{.clinic = std::move(settings->clinic),
                                 .catalogue = std::move(*catalogue),
                                 .prices = std::move(*prices),
                                 .doctors = std::move(*doctor_list),
                                 .facilities = std::move(*facility_list),
                                 .wallets = std::move(*wallets),
                                 .policy = settings->policy,
                                 .payments = std::move(settings->payments),
                                 .staff = std::move(*staff)};
}

}  // namespace zizo::server::desk
