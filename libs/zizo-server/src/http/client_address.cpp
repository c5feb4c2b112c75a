/*
 * Finds the address a request counts as coming from. The peer's own address stands unless the peer
 * is a listed proxy; only then are the x-forwarded-for entries read, since any client can write
 * that header. Entries that cannot be read in full are dropped as a whole, and the peer's address
 * is used.
 */
#include "zizo/server/http/client_address.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/ascii.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace zizo::server::http {
namespace {

// The entries of every x-forwarded-for header, nearest hop last; none when a
// header is not plain text or names an empty hop.
std::optional<std::vector<std::string>> forwarded_hops(const Headers& headers) {
  std::vector<std::string> hops;
  for (const auto& field : headers.fields()) {
    if (!iequals(field.name, "x-forwarded-for")) continue;
    if (!ascii::visible(field.value)) return std::nullopt;
    std::string_view rest = field.value;
    while (true) {
      auto comma = rest.find(',');
      auto hop = api::unicode::trim(rest.substr(0, comma));
      // Also catches a trailing comma: "a," leaves an empty rest, which the next round refuses.
      if (hop.empty()) return std::nullopt;
      hops.emplace_back(hop);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return hops;
}

}  // namespace

// Compares text exactly, so an address must be spelled as in the list.
bool trusted_proxy(std::string_view address, std::span<const std::string> trusted_proxies) {
  return std::find(trusted_proxies.begin(), trusted_proxies.end(), address) != trusted_proxies.end();
}

std::string client_address(const Peer& peer, const Headers& headers, std::span<const std::string> trusted_proxies) {
  if (!trusted_proxy(peer.address, trusted_proxies)) return peer.address;
  auto hops = forwarded_hops(headers);
  if (!hops || hops->empty()) return peer.address;
  // Each proxy appends the hop it saw, so the walk starts at the nearest. With hops A, B, P and P
  // listed, the answer is B; A is only what B claimed.
  for (auto hop = hops->rbegin(); hop != hops->rend(); ++hop)
    if (!trusted_proxy(*hop, trusted_proxies)) return *hop;
  // Every hop is a listed proxy, so the farthest one is taken.
  return hops->front();
}

}  // namespace zizo::server::http
