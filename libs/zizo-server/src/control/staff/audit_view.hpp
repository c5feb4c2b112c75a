#pragma once
// The `audit` call: one page of the control audit, newest first. Any
// operator may read it.

#include "../context.hpp"
#include "../reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>

namespace zizo::server::control::staff {

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Audit& request);

}  // namespace zizo::server::control::staff
