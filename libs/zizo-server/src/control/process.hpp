#pragma once
// One control call after its session check, in the call's transaction: a batch
// is checked whole and then run member by member; anything else runs once.

#include "caller.hpp"
#include "prepare.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/state.hpp"

#include <expected>

namespace zizo::server::control {

// A reset mail that cannot be sent after the commit answers Internal; the
// call's changes and audit rows stay.
std::expected<edge::AfterCommitOr<Reply, ApiError>, ApiError> process_call(const AppState& state, db::Tx& tx,
                                                                           const ControlCaller& caller,
                                                                           const api::control::Call& call,
                                                                           const Prepared& prepared = kNothingPrepared);

}  // namespace zizo::server::control
