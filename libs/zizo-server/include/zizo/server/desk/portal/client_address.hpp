#pragma once
// What the portal stores of the address a request comes from
// (http::client_address, the client behind the trusted proxies), which its
// per-address limits count against (wrong slips on result links, WhatsApp
// sign-ins started).

#include <string>
#include <string_view>

namespace zizo::server::desk::portal {

// SHA-256 of "portal-link|{address}" as 64 lower-case hex digits.
std::string client_address_hash(std::string_view address);

}  // namespace zizo::server::desk::portal
