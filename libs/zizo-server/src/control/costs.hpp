#pragma once
// What each clinic costs to run: requests a day, files, tests and messages,
// busiest first, with a flag on a clinic far above the usual rate.

#include "context.hpp"
#include "platform_views.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>
#include <vector>

namespace zizo::server::control::costs {

inline constexpr std::string_view kBusyFlag =
    "Over three times the usual requests: check its PC's clock and open screens";

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Costs& form);

// Flags, in place, the rows above 2,000 requests a day and above three times
// the usual rate: the middle (upper middle) of the rates above zero.
void flag_busy(std::vector<CostRow>& rows);

}  // namespace zizo::server::control::costs
