/*
 * Routes each people command to its function in the people namespace, passing on the request's
 * context and returning that function's reply unchanged. Two arms differ: save_organisation gets
 * only the command's org, and change_password gets the prepared password and the caller's session
 * instead of the command.
 */
#include "people.hpp"
#include "write.hpp"

#include "zizo/api/uuid.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/caller.hpp"

#include <utility>

namespace zizo::server::desk {
namespace {

// The token's own session, kept open when its holder changes the password.
std::optional<std::string> own_session(const Caller& caller) {
  // A claim that is not a UUID gives none, and change_password is then told of no session.
  return api::canonical_uuid(claim_text(caller, "session_id"));
}

}  // namespace

PeopleReplied run(Context& ctx, const people_command::InviteStaff& command) {
  return people::invite_staff(ctx, command);
}

PeopleReplied run(Context& ctx, const people_command::RevokeInvite& command) {
  return people::revoke_invite(ctx, command);
}

PeopleReplied run(Context& ctx, const people_command::SetRole& command) { return people::set_role(ctx, command); }

PeopleReplied run(Context& ctx, const people_command::RemoveStaff& command) {
  return people::remove_staff(ctx, command);
}

PeopleReplied run(Context& ctx, const people_command::SaveProfile& command) {
  return people::save_profile(ctx, command);
}

PeopleReplied run(Context& ctx, const people_command::ChangePassword&) {
  // Checked and hashed by the command's prepare step, which the command route always runs.
  if (!ctx.prepared.new_password) {
    log::error("zizo_server::desk", "desk: change_password reached its arm unprepared");
    return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  }
  // The command itself is left unnamed above, so the password can come only from what the prepare
  // step stored in the context.
  return people::change_password(ctx, *ctx.prepared.new_password, own_session(ctx.caller));
}

PeopleReplied run(Context& ctx, const people_command::SaveOrganisation& command) {
  return people::save_organisation(ctx, command.org);
}

}  // namespace zizo::server::desk
