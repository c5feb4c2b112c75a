/*
 * Connects the bench's query types to their reads, unpacking the fields each read needs and
 * passing the request's context on, with results and errors returned as they come.
 */
#include "bench.hpp"
#include "read.hpp"

namespace zizo::server::desk {

std::expected<bench_answer::Queue, ApiError> run(Context& ctx, const bench_query::Queue& query) {
  return bench::read_queue(ctx, query.department, query.completed_since);
}

std::expected<bench_answer::Setup, ApiError> run(Context& ctx, const bench_query::Setup&) {
  return bench::read_setup(ctx);
}

std::expected<bench_answer::Test, ApiError> run(Context& ctx, const bench_query::Test& query) {
  return bench::read_test(ctx, query.test_id);
}

}  // namespace zizo::server::desk
