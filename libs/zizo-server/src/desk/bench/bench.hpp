#pragma once
// The laboratory and radiology benches: their work lists, a test's result
// form, starting and releasing tests, antibiotic panels and report templates.

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/desk/bench/bench_command.hpp"
#include "zizo/api/desk/bench/bench_query.hpp"
#include "zizo/api/desk/bench/bench_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The work list of a department, the result form's setup, or one test.
std::expected<api::desk::bench::BenchAnswer, ApiError> run(Context& ctx, const api::desk::bench::BenchQuery& query);

// Starts or releases a test, or saves a panel or a template, or deletes one.
std::expected<api::desk::bench::BenchReply, ApiError> run(Context& ctx, const api::desk::bench::BenchCommand& command);

}  // namespace zizo::server::desk
