#pragma once
// The people screens: the caller's own profile, the clinic's staff with its
// open invitations, and the clinic's organisation settings. The commands wait
// for their handlers (see not_served.hpp); their frame and audit writer are in
// frame.hpp and audit.hpp.

#include "zizo/api/desk/people/people_answer.hpp"
#include "zizo/api/desk/people/people_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// No role check: every member of the clinic, and support let in by the help
// gate, reads the same; the clinic's row policies decide what is seen.
std::expected<api::desk::people::PeopleAnswer, ApiError> run(Context& ctx, const api::desk::people::PeopleQuery& query);

}  // namespace zizo::server::desk
