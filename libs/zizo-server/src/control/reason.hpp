#pragma once
// The reason an operator gives for a change: stored and audited trimmed, and
// refused when almost nothing is left.

#include "zizo/server/api_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::control {

// The reason trimmed of white space at both ends, or ControlRefused "Give a
// reason." when fewer than 3 bytes remain.
std::expected<std::string, ApiError> require_reason(std::string_view reason);

}  // namespace zizo::server::control
