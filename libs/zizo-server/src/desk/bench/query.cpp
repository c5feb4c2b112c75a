#include "bench.hpp"
#include "read.hpp"

#include <variant>

namespace zizo::server::desk {

namespace bench_query = api::desk::bench::bench_query;
using api::desk::bench::BenchAnswer;

namespace {

template <class Answer>
std::expected<BenchAnswer, ApiError> answered(std::expected<Answer, ApiError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return BenchAnswer{std::move(*read)};
}

}  // namespace

std::expected<BenchAnswer, ApiError> run(Context& ctx, const api::desk::bench::BenchQuery& query) {
  return std::visit(
      [&](const auto& variant) -> std::expected<BenchAnswer, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, bench_query::Queue>) {
          return answered(bench::read_queue(ctx.tx, variant.department, variant.completed_since));
        } else if constexpr (std::is_same_v<V, bench_query::Setup>) {
          return answered(bench::read_setup(ctx.tx));
        } else {
          static_assert(std::is_same_v<V, bench_query::Test>);
          return answered(bench::read_test(ctx.tx, variant.test_id));
        }
      },
      static_cast<const api::desk::bench::BenchQuery::variant&>(query));
}

}  // namespace zizo::server::desk
