#include "people.hpp"
#include "write.hpp"

#include "zizo/api/uuid.hpp"
#include "zizo/server/caller.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::desk {

using api::desk::people::PeopleReply;
namespace people_command = api::desk::people::people_command;

namespace {

// The token's own session, kept open when its holder changes the password.
std::optional<std::string> own_session(const Caller& caller) {
  return api::canonical_uuid(claim_text(caller, "session_id"));
}

}  // namespace

std::expected<PeopleReply, ApiError> run(Context& ctx, const api::desk::people::PeopleCommand& command) {
  auto actor = people::acting_member(ctx.tx, ctx.user_id);
  if (!actor) return std::unexpected(std::move(actor.error()));
  return std::visit(
      [&](const auto& request) -> std::expected<PeopleReply, ApiError> {
        using R = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<R, people_command::InviteStaff>) {
          return people::invite_staff(ctx, *actor, request);
        } else if constexpr (std::is_same_v<R, people_command::RevokeInvite>) {
          return people::revoke_invite(ctx.tx, *actor, request);
        } else if constexpr (std::is_same_v<R, people_command::SetRole>) {
          return people::set_role(ctx.tx, *actor, request);
        } else if constexpr (std::is_same_v<R, people_command::RemoveStaff>) {
          return people::remove_staff(ctx.tx, *actor, request);
        } else if constexpr (std::is_same_v<R, people_command::SaveProfile>) {
          return people::save_profile(ctx.tx, *actor, request);
        } else if constexpr (std::is_same_v<R, people_command::ChangePassword>) {
          return people::change_password(ctx.tx, *actor, request, own_session(ctx.caller));
        } else {
          static_assert(std::is_same_v<R, people_command::SaveOrganisation>);
          return people::save_organisation(ctx.tx, *actor, request.org);
        }
      },
      static_cast<const api::desk::people::PeopleCommand::variant&>(command));
}

}  // namespace zizo::server::desk
