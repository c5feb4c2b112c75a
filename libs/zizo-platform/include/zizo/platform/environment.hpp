#pragma once
// Settings read from the process environment.

#include <cstdint>

namespace zizo::platform {

// An unsigned 16-bit decimal port, an optional leading "+" allowed; unset,
// empty, not a number, negative or above 65535 all give the fallback.
std::uint16_t port_setting(const char* name, std::uint16_t fallback);

}  // namespace zizo::platform
