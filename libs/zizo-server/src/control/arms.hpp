#pragma once
// Every control arm the dispatcher (edge/dispatch.hpp) can reach: one include
// per file of arms, each arm an overload of `run(Context&, const call::X&)`,
// brought into namespace control, where the dispatcher finds it through the
// call's Context. A new call's arm adds its lines here; a call without one
// does not build.

#include "clinics/actions.hpp"
#include "context.hpp"
#include "costs.hpp"
#include "help/help.hpp"
#include "own_account.hpp"
#include "pcs.hpp"
#include "platform.hpp"
#include "reply.hpp"
#include "staff/audit_view.hpp"
#include "staff/team.hpp"
#include "support/support.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>
#include <string_view>
#include <type_traits>

namespace zizo::server::control {

using clinics::run;
using costs::run;
using help::run;
using pcs::run;
using platform::run;
using staff::run;
using support::run;

// The call's job answers the sign-in steps itself, before any session, and
// a batch member by member, so one reaching an arm is a fault of the road:
// logged, and answered Internal.
ApiError off_road(std::string_view call);
template <class Call>
requires std::is_same_v<Call, api::control::call::SignIn> || std::is_same_v<Call, api::control::call::Confirm> ||
    std::is_same_v<Call, api::control::call::Batch>
        std::expected<Reply, ApiError> run(Context&, const Call&) {
  return std::unexpected(off_road(Call::tag));
}

// Read, but no longer offered.
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Messaging& call);

}  // namespace zizo::server::control
