#pragma once
// The insight family's handlers: the administrator's four management reads
// and the performance commission plan (zizo/server/desk/insight.hpp).
//
// Files: one read or command and its SQL per file (`today`, `performance`,
// `reconciliation`, `ageing`, `commission`, `admin`), `instant.hpp` the window edges
// in milliseconds, `today_rows.hpp` and `payments.hpp` what the reads share;
// the reads' arms in `run.cpp`.

#include "zizo/api/desk/insight/insight_answer.hpp"
#include "zizo/api/desk/insight/insight_command.hpp"
#include "zizo/api/desk/insight/insight_query.hpp"
#include "zizo/api/desk/insight/insight_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/insight.hpp"

#include <expected>

namespace zizo::server::desk {

namespace insight_query = api::desk::insight::insight_query;
namespace insight_answer = api::desk::insight::insight_answer;

// The reads, counted back from the server's clock (Context::now).
std::expected<insight_answer::Today, ApiError> run(Context& ctx, const insight_query::Today& query);
std::expected<insight_answer::Performance, ApiError> run(Context& ctx, const insight_query::Performance& query);
std::expected<insight_answer::Reconciliation, ApiError> run(Context& ctx, const insight_query::Reconciliation& query);
std::expected<insight_answer::CommissionAgeing, ApiError> run(Context& ctx,
                                                              const insight_query::CommissionAgeing& query);

// The performance commission plan (zizo/server/desk/insight.hpp).
using insight::run;

}  // namespace zizo::server::desk
