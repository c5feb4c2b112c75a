/*
 * Adds a referring doctor to the caller's clinic. The form's texts are trimmed, a facility is
 * looked up in the same clinic if one was given, and only then is the doctor inserted. The reply
 * is built from what the insert returns.
 */
#include "cleaned.hpp"
#include "steps.hpp"

#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::referrers {
namespace {

// A facility the desk names must be one of the caller's clinic.
constexpr std::string_view kFacility =
    "select name from referring_facilities where id = zizo_uuid($1) and organization_id = get_my_org_id()";
// The insert and the look-up of the facility's name are one statement. The left join keeps the new
// doctor's row when there is no facility; an inner join would return nothing for it.
constexpr std::string_view kInsertDoctor = R"sql(
  with d as (
    insert into referring_doctors (organization_id, name, phone, email, facility_id, is_active)
    values (get_my_org_id(), $1, $2, $3, $4::uuid, true)
    returning id, facility_id)
  select d.id::text as id, f.name as facility_name
    from d left join referring_facilities f on f.id = d.facility_id
)sql";

struct FacilityRow {
  std::optional<std::string> name;
};
BOOST_DESCRIBE_STRUCT(FacilityRow, (), (name))

struct NewDoctor {
  std::string id;
  std::optional<std::string> facility_name;
};
BOOST_DESCRIBE_STRUCT(NewDoctor, (), (id, facility_name))

}  // namespace

std::expected<wire::DeskReply, ApiError> add_doctor(Context& ctx, const api::desk::desk_command::AddDoctor& command) {
  db::Tx& tx = ctx.tx;
  auto name = api::unicode::trim(command.name);
  if (name.empty()) return std::unexpected(ApiError{ErrorCode::FormIncomplete, "Name is required"});
  auto phone = cleaned(command.phone);
  auto email = cleaned(command.email);
  // A blank id becomes none here, so it skips the look-up below and is stored as null.
  auto facility_id = cleaned(command.facility_id);
  if (facility_id) {
    auto facility = tx.one_or_none<FacilityRow>(kFacility, *facility_id);
    if (!facility) return std::unexpected(desk_internal_error(facility.error()));
    // The look-up succeeded but found no such facility in this clinic, so the desk gets a message
    // it can act on and no doctor is added.
    if (!*facility)
      return std::unexpected(ApiError{ErrorCode::FormIncomplete, "That referring facility is no longer on the list."});
  }
  // The table keeps the name as typed, less the outer white space; only the reply carries the
  // tidied form.
  auto made = tx.one<NewDoctor>(kInsertDoctor, std::string(name), phone, email, facility_id);
  if (!made) return std::unexpected(desk_internal_error(made.error()));
  std::optional<std::string> facility_name;
  if (made->facility_name) facility_name = api::rules::tidy_name(*made->facility_name);
  return wire::desk_reply::Doctor{{.id = std::move(made->id),
                                   .name = api::rules::tidy_name(name),
                                   .facility_id = std::move(facility_id),
                                   .facility_name = std::move(facility_name)}};
}

}  // namespace zizo::server::desk::referrers
