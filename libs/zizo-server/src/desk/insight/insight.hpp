#pragma once
// The insight family's handlers: the administrator's four management reads
// and the performance commission plan (zizo/server/desk/insight.hpp).

#include "zizo/api/desk/insight/insight_answer.hpp"
#include "zizo/api/desk/insight/insight_command.hpp"
#include "zizo/api/desk/insight/insight_query.hpp"
#include "zizo/api/desk/insight/insight_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The read of the query's variant, counted back from the machine's clock.
std::expected<api::desk::insight::InsightAnswer, ApiError> run(Context& ctx,
                                                               const api::desk::insight::InsightQuery& query);

std::expected<api::desk::insight::InsightReply, ApiError> run(Context& ctx,
                                                              const api::desk::insight::InsightCommand& command);

}  // namespace zizo::server::desk
