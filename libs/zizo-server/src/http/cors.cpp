/*
 * Builds the list of origins that may send credentials and checks a request's origin against it.
 * Both sides go through origin_of, so letter case, a path or a spelled-out default port makes no
 * difference to the match.
 */
#include "zizo/server/http/router.hpp"

#include "zizo/platform/ascii.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace zizo::server::http {
namespace {

// scheme://host[:port] as a browser sends it: lower case, default port left out.
std::optional<std::string> origin_of(std::string_view address) {
  auto url = boost::urls::parse_uri(address);
  // An Origin of "null" has no scheme, fails to parse and so matches nothing.
  if (!url || !url->has_authority() || url->encoded_host().empty()) return std::nullopt;
  auto scheme = ascii::lower(url->scheme());
  std::string origin = scheme + "://" + ascii::lower(url->encoded_host());
  auto port = url->port();
  // Port 443 is dropped for https but kept for http, where it names a different origin.
  bool default_port = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  if (url->has_port() && !port.empty() && !default_port) origin += ":" + std::string(port);
  return origin;
}

}  // namespace

CorsPolicy CorsPolicy::for_addresses(const std::vector<std::string>& addresses) {
  CorsPolicy policy;
  // An address that yields no origin adds no entry.
  for (const auto& address : addresses)
    if (auto origin = origin_of(address)) policy.credential_origins.push_back(std::move(*origin));
  return policy;
}

bool CorsPolicy::allows_credentials(std::string_view origin) const {
  auto normal = origin_of(origin);
  return normal && std::find(credential_origins.begin(), credential_origins.end(), *normal) != credential_origins.end();
}

}  // namespace zizo::server::http
