#pragma once
// A call's arm through the one dispatcher (edge/dispatch.hpp), over the arms
// of arms.hpp.

#include "context.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>

namespace zizo::server::control {

// Runs one call in the context's transaction; never commits or rolls back.
std::expected<Reply, ApiError> dispatch(Context& ctx, const api::control::Call& call);

// Whether a batch may hold the call: the changes made on many rows at once.
bool runs_in_batch(const api::control::Call& call);

}  // namespace zizo::server::control
