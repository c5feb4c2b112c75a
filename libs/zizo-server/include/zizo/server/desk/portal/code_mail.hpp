#pragma once
// The mail that carries a portal sign-in code, and the portal's own address
// that it links to. The portal's send_code sends it; a workstation relays the
// code to the cloud, which builds the same mail.

#include "zizo/server/auth/mail.hpp"
#include "zizo/server/state.hpp"

#include <string>
#include <string_view>

namespace zizo::server::desk::portal {

// Where patients reach the portal: PORTAL_ORIGIN as set (read at each call,
// not trimmed) when it is valid UTF-8 and not empty, else the server's public
// address.
std::string portal_origin(const ServerConfig& config);

// "{code} is your Ostrel Patient Portal code": the code in a card with the
// portal's icon, "It expires in 10 minutes.", and a footer linking to
// `origin` (trailing "/" dropped) under its host name, with `year`.
auth::Mail portal_code_mail(std::string_view to, std::string_view origin, std::string_view code, int year);

}  // namespace zizo::server::desk::portal
