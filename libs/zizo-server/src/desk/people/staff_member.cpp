/*
 * Looks up one member's role and name by id, within the acting member's clinic.
 */
#include "write.hpp"

#include "zizo/api/uuid.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::people {
namespace {

struct MemberRow {
  std::string role;
  std::optional<std::string> full_name;
};
BOOST_DESCRIBE_STRUCT(MemberRow, (), (role, full_name))

}  // namespace

std::expected<StaffMember, ApiError> staff_member(db::Tx& tx, const Actor& actor, std::string_view staff_id) {
  auto id = api::canonical_uuid(staff_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  // Both conditions stand in one statement, so a member of another clinic and an id nobody has
  // give the same empty result and the same refusal.
  auto found = tx.one_or_none<MemberRow>(
      "select role, full_name from profiles where id = $1 and organization_id = $2::uuid", db::uuid(*id), actor.org_id);
  // The outer result fails on a database error; the inner optional is empty when no row matched.
  if (!found) return std::unexpected(desk_internal_error(found.error()));
  if (!*found) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  return StaffMember{std::move((*found)->role), std::move((*found)->full_name)};
}

}  // namespace zizo::server::desk::people
