/*
 * Routes a control call to the overload of run for its type and holds the list of calls that a
 * batch may carry.
 */
#include "dispatch.hpp"

#include "../edge/dispatch.hpp"
#include "arms.hpp"
#include "zizo/platform/log.hpp"

#include <type_traits>
#include <variant>

namespace zizo::server::control {

namespace call = api::control::call;

// Logs a call that should not have come this far and gives the caller an Internal error to return.
ApiError off_road(std::string_view call) {
  log::warn("zizo_server::control", "control: {} reached the dispatcher", call);
  return ApiError{ErrorCode::Internal, std::nullopt};
}

// Refuses this call whatever it holds, and touches no data.
std::expected<Reply, ApiError> run(Context&, const call::Messaging&) {
  return std::unexpected(ApiError{ErrorCode::ControlRefused, "That request was not understood."});
}

std::expected<Reply, ApiError> dispatch(Context& ctx, const api::control::Call& request) {
  return edge::dispatch<Reply>(ctx, request);
}

bool runs_in_batch(const api::control::Call& request) {
  return std::visit(
      [](const auto& variant) {
        using V = std::remove_cvref_t<decltype(variant)>;
        // Decided by the call's type alone, not its contents. A type not named here gives false,
        // so a new call stays out of batches until it is added.
        return std::is_same_v<V, call::SetStaffActive> || std::is_same_v<V, call::SignOutEverywhere> ||
               std::is_same_v<V, call::RevokePc> || std::is_same_v<V, call::SetTester> ||
               std::is_same_v<V, call::EndHelp> || std::is_same_v<V, call::CloseReport> ||
               std::is_same_v<V, call::RetireReply> || std::is_same_v<V, call::DeleteLimit>;
      },
      static_cast<const api::control::call::Variants&>(request));
}

}  // namespace zizo::server::control
