#pragma once
// The people screens: the caller's own profile, the clinic's staff with its
// open invitations, and the clinic's organisation settings; and the commands
// on invitations, staff, the caller's own account and the clinic's settings
// (frame.hpp finds the acting member, write.hpp declares the arms, audit.hpp
// writes their audit rows).

#include "zizo/api/desk/people/people_answer.hpp"
#include "zizo/api/desk/people/people_command.hpp"
#include "zizo/api/desk/people/people_query.hpp"
#include "zizo/api/desk/people/people_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// No role check: every member of the clinic, and support let in by the help
// gate, reads the same; the clinic's row policies decide what is seen.
std::expected<api::desk::people::PeopleAnswer, ApiError> run(Context& ctx, const api::desk::people::PeopleQuery& query);

// The acting member first (NotAllowed without a clinic, before any arm), then
// the command's arm; administrators' arms refuse anyone else before reading
// the request.
std::expected<api::desk::people::PeopleReply, ApiError> run(Context& ctx,
                                                            const api::desk::people::PeopleCommand& command);

}  // namespace zizo::server::desk
