#pragma once
// The laboratory and radiology benches: their work lists, a test's result
// form, starting and releasing tests, antibiotic panels and report templates.
//
// Files: `read.hpp` declares the reads (one file each, their arms in
// `query.cpp`; `bench/work_list_bench.cpp` takes the work-list statement from
// there to run it under pgbench), `write.hpp` the commands' arms, one file
// each.

#include "write.hpp"

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/desk/bench/bench_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace bench_query = api::desk::bench::bench_query;
namespace bench_answer = api::desk::bench::bench_answer;

// The work list of a department, the result form's setup, or one test.
std::expected<bench_answer::Queue, ApiError> run(Context& ctx, const bench_query::Queue& query);
std::expected<bench_answer::Setup, ApiError> run(Context& ctx, const bench_query::Setup& query);
std::expected<bench_answer::Test, ApiError> run(Context& ctx, const bench_query::Test& query);

// Starts or releases a test, or saves a panel or a template, or deletes one.
using bench::run;

}  // namespace zizo::server::desk
