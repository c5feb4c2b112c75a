/*
 * Leads a browser from plain HTTP to the HTTPS address of the same PC. trust_page builds the
 * target from the host the browser named, then either shows the certificate steps with a link to
 * it or redirects there. ca_certificate serves the download those steps point to.
 */
#include "zizo/platform/ascii.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/serve/ca.hpp"

#include <fmt/format.h>

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;

// The host a browser named, without the plain-HTTP port ("[::1]:3000" gives
// "[::1]"; a bracketed address without a port stays whole).
std::string host_of(const http::Request& request) {
  auto host = request.headers.get("host");
  // The host ends up in a Location header and a link, so a missing, empty or unprintable one is
  // replaced by this PC's own name.
  if (!host || host->empty() || !ascii::visible(*host)) return serve::host_name();
  std::string_view text = *host;
  auto colon = text.rfind(':');
  // The last colon starts a port only when no "]" follows it: "pc:3000" becomes "pc", while the
  // last colon of "[::1]" lies inside the brackets.
  if (colon != std::string_view::npos && text.find(']', colon) == std::string_view::npos) text = text.substr(0, colon);
  return std::string(text);
}

}  // namespace

http::Response ca_certificate(std::string_view ca_pem) {
  http::Response response = http::text_response(200, std::string(ca_pem), "application/x-x509-ca-cert");
  response.headers.set("content-disposition", "attachment; filename=ostrel-workstation.crt");
  return response;
}

std::string https_target(const http::Request& request, std::uint16_t tls_port) {
  std::string_view path = request.target.empty() ? std::string_view("/") : std::string_view(request.target);
  return fmt::format("https://{}:{}{}", host_of(request), tls_port, path);
}

http::Response trust_page(const http::Request& request, std::uint16_t tls_port) {
  std::string target = https_target(request, tls_port);
  if (request.target.empty() || request.target == "/" || request.target.starts_with("/workstation/desk"))
    return page::answer(trust_steps_page(target));
  // 307 makes the browser repeat the same method and body, so a POST stays a POST.
  auto response = http::empty_response(307);
  response.headers.set("location", target);
  return response;
}

std::string trust_steps_page(std::string_view https_address) {
  std::string steps =
      "<ol class=loginLogin_sub><li><a href='/workstation/ca.crt'>Download the workstation certificate</a>.</li>"
      "<li>Open it, choose <b>Install Certificate</b>, <b>Current User</b>, then <b>Place all certificates in the "
      "following store</b>, <b>Trusted Root Certification Authorities</b>, and finish.</li>"
      "<li>Close the browser, open it again, and go on.</li></ol>";
  return page::document(
      "Pair this desk",
      "<div class=loginLogin_form>" +
          page::heading("Pair this desk",
                        "Three steps, once per desk, so the browser trusts this clinic's workstation.") +
          steps + page::link_button(https_address, "Go on") + "</div>");
}

}  // namespace zizo::workstation::desks
