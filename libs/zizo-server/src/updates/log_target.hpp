#pragma once
// Where the update routes and the release record log to.

#include <string_view>

namespace zizo::server::updates {

inline constexpr std::string_view kLog = "zizo_server::updates";

}  // namespace zizo::server::updates
