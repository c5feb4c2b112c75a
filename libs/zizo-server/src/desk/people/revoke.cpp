#include "write.hpp"

#include "zizo/api/uuid.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::people {

namespace {

struct Deleted {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(Deleted, (), (id))

}  // namespace

// The row goes whatever its state; an id that names no invitation of this
// clinic (another clinic's among them) is gone.
std::expected<PeopleReply, ApiError> revoke_invite(Context& ctx, const people_command::RevokeInvite& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  if (!actor.is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto id = api::canonical_uuid(request.id);
  if (!id) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  auto deleted = tx.one_or_none<Deleted>(
      "delete from invitations where id = $1 and organization_id = get_my_org_id() returning id::text as id",
      db::uuid(*id));
  if (!deleted) return std::unexpected(db_refusal(ErrorCode::PeopleRefused, deleted.error()));
  if (!*deleted) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  return api::desk::people::people_reply::Done{};
}

}  // namespace zizo::server::desk::people
