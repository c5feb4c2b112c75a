#pragma once
// The people screens: the caller's own profile, the clinic's staff with its
// open invitations, and the clinic's organisation settings; and the commands
// on invitations, staff, the caller's own account and the clinic's settings
// (Context::actor finds the acting member, write.hpp declares the arms'
// steps, one file each, audit.hpp writes their audit rows; the staff
// invitation e-mail, which the cloud's mail relay builds too, is public:
// zizo/server/desk/people/staff_invitation.hpp).

#include "zizo/api/desk/people/people_answer.hpp"
#include "zizo/api/desk/people/people_command.hpp"
#include "zizo/api/desk/people/people_query.hpp"
#include "zizo/api/desk/people/people_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace people_query = api::desk::people::people_query;
namespace people_answer = api::desk::people::people_answer;
namespace people_command = api::desk::people::people_command;
using PeopleReplied = std::expected<api::desk::people::PeopleReply, ApiError>;

// No role check: every member of the clinic, and support let in by the help
// gate, reads the same; the clinic's row policies decide what is seen.
std::expected<people_answer::Profile, ApiError> run(Context& ctx, const people_query::Profile& query);
std::expected<people_answer::Staff, ApiError> run(Context& ctx, const people_query::Staff& query);
std::expected<people_answer::Organisation, ApiError> run(Context& ctx, const people_query::Organisation& query);

// The acting member first (NotAllowed without a clinic, before the arm's own
// work), then the arm (write.hpp); administrators' arms refuse anyone else
// before reading the request.
PeopleReplied run(Context& ctx, const people_command::InviteStaff& command);
PeopleReplied run(Context& ctx, const people_command::RevokeInvite& command);
PeopleReplied run(Context& ctx, const people_command::SetRole& command);
PeopleReplied run(Context& ctx, const people_command::RemoveStaff& command);
PeopleReplied run(Context& ctx, const people_command::SaveProfile& command);
PeopleReplied run(Context& ctx, const people_command::ChangePassword& command);
PeopleReplied run(Context& ctx, const people_command::SaveOrganisation& command);

}  // namespace zizo::server::desk
