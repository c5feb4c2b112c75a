#include "write.hpp"

#include "zizo/api/uuid.hpp"

namespace zizo::server::desk::people {

// The row goes whatever its state; an id that names nothing of this clinic
// deletes nothing and still succeeds.
std::expected<PeopleReply, ApiError> revoke_invite(db::Tx& tx, const StaffActor& actor,
                                                   const people_command::RevokeInvite& request) {
  if (!actor.is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto id = api::canonical_uuid(request.id);
  if (!id) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  if (auto deleted = tx.query("delete from invitations where id = $1", db::uuid(*id)); !deleted)
    return std::unexpected(people_db_error(deleted.error()));
  return api::desk::people::people_reply::Done{};
}

}  // namespace zizo::server::desk::people
