#pragma once
// The address a request comes from, for everything that counts per address
// (connections, the portal's limits, the control centre's records): the
// socket's peer, so a header a client writes itself changes nothing and every
// request counts against some address. Only a peer listed as a trusted proxy
// (the cloud's own balancers) speaks for the client behind it.

#include "zizo/server/http/message.hpp"

#include <span>
#include <string>
#include <string_view>

namespace zizo::server::http {

bool trusted_proxy(std::string_view address, std::span<const std::string> trusted_proxies);

// The peer's address; when the peer is one of `trusted_proxies`, the right-most
// entry of its x-forwarded-for (every such header, in order) that is not a
// trusted proxy itself, or the left-most entry when all of them are. A header
// with a byte outside tab and 32 to 126, or with an empty entry, is not
// believed.
std::string client_address(const Peer& peer, const Headers& headers, std::span<const std::string> trusted_proxies);

}  // namespace zizo::server::http
