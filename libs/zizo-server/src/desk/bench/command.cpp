/*
 * Routes a bench command to the function that carries it out, chosen at compile time from the
 * command's alternative, and returns that function's reply or error unchanged. All of them work on
 * the request's transaction; only releasing a test and saving a template also get the caller's id.
 */
#include "bench.hpp"
#include "write.hpp"

#include <variant>

namespace zizo::server::desk {

namespace bench_command = api::desk::bench::bench_command;

std::expected<api::desk::bench::BenchReply, ApiError> run(Context& ctx, const api::desk::bench::BenchCommand& command) {
  return std::visit(
      [&](const auto& variant) -> std::expected<api::desk::bench::BenchReply, ApiError> {
        using V = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<V, bench_command::Start>) {
          return bench::start(ctx.tx, variant);
        } else if constexpr (std::is_same_v<V, bench_command::Release>) {
          return bench::release(ctx.tx, ctx.user_id, variant);
        } else if constexpr (std::is_same_v<V, bench_command::SavePanel>) {
          return bench::save_panel(ctx.tx, variant);
        } else if constexpr (std::is_same_v<V, bench_command::SaveTemplate>) {
          return bench::save_template(ctx.tx, ctx.user_id, variant);
        } else {
          // Keeps the last branch for DeleteTemplate alone: a new alternative fails to compile
          // here instead of being taken for a delete.
          static_assert(std::is_same_v<V, bench_command::DeleteTemplate>);
          return bench::delete_template(ctx.tx, variant);
        }
      },
      static_cast<const api::desk::bench::BenchCommand::variant&>(command));
}

}  // namespace zizo::server::desk
