#pragma once
// The front desk's own small reads and writes: a visit's registration slip,
// a referring doctor or facility added on the spot, and each printed copy of
// a receipt.

#include "zizo/api/desk/desk_command.hpp"
#include "zizo/api/desk/referrers/desk_answer.hpp"
#include "zizo/api/desk/referrers/desk_query.hpp"
#include "zizo/api/desk/referrers/desk_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

std::expected<api::desk::referrers::DeskAnswer, ApiError> run(Context& ctx,
                                                              const api::desk::referrers::DeskQuery& query);

std::expected<api::desk::referrers::DeskReply, ApiError> run(Context& ctx, const api::desk::DeskCommand& command);

}  // namespace zizo::server::desk
