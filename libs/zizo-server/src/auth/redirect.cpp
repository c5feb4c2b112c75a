/*
 * Decides where a mailed link may lead the browser. Requested and configured addresses go through
 * the same parser, which lowers and splits them and refuses spellings that browsers may read
 * differently. The parts are then compared one by one, and a request that matches no configured
 * address is replaced by the public URL.
 */
#include "zizo/server/auth/redirect.hpp"

#include "zizo/platform/ascii.hpp"

#include <algorithm>
#include <charconv>

namespace zizo::server::auth {
namespace {

struct Address {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 host keeps its brackets
  // 0 when the address names no port and its scheme is neither http nor https.
  unsigned port = 0;
  // This is a view into the text given to parse, so an Address must not outlive that text.
  std::string_view path;  // up to "?" or "#", not decoded
};

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "." or ".." in any spelling a browser reads as one.
bool dot_segment(std::string_view segment) {
  std::string lower = ascii::lower(segment);
  return lower == "." || lower == ".." || lower == "%2e" || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

std::optional<Address> parse(std::string_view text) {
  // Browsers drop some control characters and can read a backslash as a slash, so they could reach
  // another host than the one found here.
  if (std::ranges::any_of(text, [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters without the cast.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '\\';
      }))
    return std::nullopt;
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || !std::ranges::all_of(text.substr(0, colon), scheme_char))
    return std::nullopt;
  Address address;
  address.scheme = ascii::lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  // If none of the three is found, the length is npos and the whole rest is the authority.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view after = rest.substr(authority.size());
  address.path = after.substr(0, after.find_first_of("?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  // The colons inside the brackets belong to the address: "[::1]:8080" gives host "[::1]" and port
  // "8080".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty() && !tail.starts_with(':')) return std::nullopt;
    if (!tail.empty()) port = tail.substr(1);
  } else {
    // The first colon ends the host. A second one lands in port, where the number check refuses
    // it.
    auto at = authority.find(':');
    if (at != std::string_view::npos) {
      host = authority.substr(0, at);
      port = authority.substr(at + 1);
    }
    if (host.empty() || !std::ranges::all_of(host, host_char)) return std::nullopt;
  }
  address.host = ascii::lower(host);
  // With the default filled in, https with and without ":443" compare equal. A bare colon after
  // the host counts as no port.
  if (port.empty()) {
    address.port = address.scheme == "https" ? 443 : address.scheme == "http" ? 80 : 0;
  } else {
    // The number has to use up the whole text, so "80a" is refused, as is a value too large for
    // unsigned.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (error != std::errc{} || end != port.data() + port.size() || address.port > 65535) return std::nullopt;
  }

  // Checks the path one segment at a time. A browser turns "/app/../other" into "/other", which
  // would leave an allowed "/app" although the text begins with it; the second segment, "..",
  // refuses it.
  std::string_view segments = address.path;
  while (!segments.empty()) {
    segments.remove_prefix(segments.starts_with('/') ? 1 : 0);
    auto slash = segments.find('/');
    if (dot_segment(segments.substr(0, slash))) return std::nullopt;
    segments = slash == std::string_view::npos ? std::string_view{} : segments.substr(slash);
  }
  return address;
}

// The path must equal the base or go on after a slash: "/app" admits "/app" and "/app/x" but not
// "/apple". One trailing slash of the base is cut first, so "/app/" admits the same, and "/"
// admits each path of its origin.
bool under(const Address& requested, const Address& allowed) {
  if (requested.scheme != allowed.scheme || requested.host != allowed.host || requested.port != allowed.port)
    return false;
  std::string_view base = allowed.path;
  if (base.ends_with('/')) base.remove_suffix(1);
  std::string_view path = requested.path;
  return path == base || path.starts_with(std::string(base) + "/");
}

}  // namespace

// A configured entry that does not parse matches nothing; the other entries still count.
bool redirect_allowed(std::span<const std::string> allowed, std::string_view requested) {
  auto address = parse(requested);
  if (!address) return false;
  return std::ranges::any_of(allowed, [&](const std::string& base) {
    auto origin = parse(base);
    return origin && under(*address, *origin);
  });
}

// A refused request is no error: the caller gets public_url instead. An accepted one comes back
// whole, with the query and fragment that the comparison left out.
std::string pick_redirect(const Service& service, std::optional<std::string_view> requested) {
  if (requested && redirect_allowed(service.redirect_urls, *requested)) return std::string(*requested);
  return service.public_url;
}

}  // namespace zizo::server::auth
