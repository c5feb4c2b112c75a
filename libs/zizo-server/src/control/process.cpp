#include "process.hpp"

#include "context.hpp"
#include "dispatch.hpp"

#include <utility>
#include <variant>

namespace zizo::server::control {
namespace {

constexpr std::size_t kBatchMost = 200;

ApiError refused(std::string text) { return ApiError{ErrorCode::ControlRefused, std::move(text)}; }

}  // namespace

std::function<std::expected<void, ApiError>()> Context::take_after_commit() {
  if (after_commit_.empty()) return {};
  return [work = std::exchange(after_commit_, {})]() -> std::expected<void, ApiError> {
    std::expected<void, ApiError> first;
    for (const auto& step : work)
      if (auto done = step(); !done && first) first = std::unexpected(std::move(done.error()));
    return first;
  };
}

std::expected<edge::AfterCommitOr<Reply, ApiError>, ApiError> process_call(const AppState& state, db::Tx& tx,
                                                                           const ControlCaller& caller,
                                                                           const api::control::Call& call,
                                                                           const Prepared& prepared) {
  Context ctx(tx, caller, state, prepared);
  if (const auto* batch = std::get_if<api::control::call::Batch>(&call)) {
    if (batch->calls.empty() || batch->calls.size() > kBatchMost)
      return std::unexpected(refused("Pick from 1 to 200 rows."));
    for (const auto& member : batch->calls)
      if (!runs_in_batch(member)) return std::unexpected(refused("That change cannot be made on many rows at once."));
    for (const auto& member : batch->calls)
      if (auto ran = dispatch(ctx, member); !ran) return std::unexpected(std::move(ran.error()));
    return edge::AfterCommitOr<Reply, ApiError>{reply::Batch{batch->calls.size()}, ctx.take_after_commit()};
  }
  auto ran = dispatch(ctx, call);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return edge::AfterCommitOr<Reply, ApiError>{std::move(*ran), ctx.take_after_commit()};
}

}  // namespace zizo::server::control
