#pragma once
// The release policy's statements, which bench/update_route_bench.cpp runs
// under pgbench as the route runs them (after the service_role setup).

#include <string_view>

namespace zizo::server::updates {

inline constexpr std::string_view kPolicyRow =
    "select paused, share_percent, roll_back from public.zizo_release_policy where id = 1";
inline constexpr std::string_view kTesters =
    "select workstation_id::text as workstation_id from public.zizo_release_testers";

}  // namespace zizo::server::updates
