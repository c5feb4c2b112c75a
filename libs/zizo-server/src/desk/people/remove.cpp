#include "audit.hpp"
#include "write.hpp"

#include "zizo/api/uuid.hpp"

namespace zizo::server::desk::people {
namespace {

constexpr std::string_view kProfileClinic = "update profiles set organization_id = null where id = $1";

}  // namespace

// The account stays, belonging to no clinic (its metadata follows the
// profile, in the database): its later desk requests are refused by the
// frame, and only a new invitation brings it back.
std::expected<PeopleReply, ApiError> remove_staff(Context& ctx, const people_command::RemoveStaff& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  if (!actor.is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto member = staff_member(tx, actor, request.staff_id);
  if (!member) return std::unexpected(std::move(member.error()));
  auto id = api::canonical_uuid(request.staff_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  // Compared as UUIDs, so the same id in capitals is still the caller.
  if (*id == api::canonical_uuid(actor.user_id))
    return std::unexpected(ApiError{ErrorCode::PeopleRefused, "You cannot remove yourself"});

  if (auto switched = as_service_role(tx); !switched) return std::unexpected(std::move(switched.error()));
  if (auto profile = tx.query(kProfileClinic, db::uuid(*id)); !profile)
    return std::unexpected(desk_internal_error(profile.error()));
  if (auto back = as_caller(tx); !back) return std::unexpected(std::move(back.error()));

  (void)people_audit(tx, actor,
                     AuditEntry{
                         .action = "staff.removed",
                         .entity_type = "profile",
                         .entity_id = request.staff_id,
                         .entity_label = member->full_name,
                         .before = api::json::Object{{"role", member->role}},
                         .after = api::json::Object{},
                     });
  return api::desk::people::people_reply::Done{};
}

}  // namespace zizo::server::desk::people
