#pragma once
// Where a mail link or a verification sends the browser afterwards.

#include "zizo/server/auth/service.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zizo::server::auth {

// The requested address when it lies under one of the service's allowed
// redirect addresses, else the public address. "Under" is read from parsed
// addresses, never their text: the same scheme, host and port (letter case
// and default ports aside) and a path that equals the allowed one or goes on
// from it at a "/". An address with user information, a backslash, white
// space or a control character, or a "." or ".." path segment, is refused.
std::string pick_redirect(const Service& service, std::optional<std::string_view> requested);

// Whether the address lies under one of the allowed addresses by that rule.
bool redirect_allowed(std::span<const std::string> allowed, std::string_view requested);

}  // namespace zizo::server::auth
