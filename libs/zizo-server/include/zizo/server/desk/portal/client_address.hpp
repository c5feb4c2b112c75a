#pragma once
// The address a request comes from: what the control centre stores with its
// sessions and audit rows, and what a portal request counts against in the
// per-address limits (wrong slips on result links, WhatsApp sign-ins
// started). It is the socket's peer:
// a header a client writes itself changes nothing, so nobody escapes a limit
// by inventing addresses, and every request counts against some address.
// Only a peer listed as a trusted proxy speaks for the client behind it.

#include "zizo/server/http/message.hpp"

#include <span>
#include <string>

namespace zizo::server::desk::portal {

// http::client_address, as the portal and the control centre count it.
std::string client_address(const http::Peer& peer, const http::Headers& headers,
                           std::span<const std::string> trusted_proxies);

// What is stored of the address: SHA-256 of "portal-link|{address}" as 64
// lower-case hex digits.
std::string client_address_hash(std::string_view address);

}  // namespace zizo::server::desk::portal
