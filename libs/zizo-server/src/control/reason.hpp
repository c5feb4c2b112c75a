#pragma once
// The reason a control change carries, checked the one way every call checks it.

#include "zizo/server/api_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::control {

// The reason trimmed of white space at both ends; under 3 bytes left is
// ControlRefused "Give a reason.". Run right after the role test.
std::expected<std::string, ApiError> require_reason(std::string_view reason);

}  // namespace zizo::server::control
