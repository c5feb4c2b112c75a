/*
 * Builds the mail that carries a portal sign-in code, and chooses the portal's origin from the
 * environment or the configuration. The origin is used whole for the logo and the link, and
 * without its scheme as the link's text. The code goes into both the subject and the HTML body.
 */
#include "zizo/server/desk/portal/code_mail.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/server/text.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace zizo::server::desk::portal {
namespace {

constexpr std::string_view kCompany = "Ostrel Zizo";

std::string_view host_of(std::string_view origin) {
  // An origin with neither scheme comes back unchanged.
  if (origin.starts_with("https://")) origin.remove_prefix(8);
  if (origin.starts_with("http://")) origin.remove_prefix(7);
  return origin;
}

}  // namespace

std::string portal_origin(const ServerConfig& config) {
  // Read again on each call. A variable that is unset, empty or not valid UTF-8 gives way to the
  // configured public URL.
  const char* set = std::getenv("PORTAL_ORIGIN");
  if (set && *set && api::unicode::valid_utf8(set)) return set;
  return config.public_url;
}

auth::Mail portal_code_mail(std::string_view to, std::string_view origin, std::string_view code, int year) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  // The template puts "/" straight after the origin, so the trailing slashes had to go first. The
  // attribute escape is needed because this value stands inside quoted src and href.
  auto href = escape_html_attribute(origin);
  // Filled by position: {0} origin, {1} code, {2} host, {3} year, {4} company. A literal brace
  // added to the styles would have to be doubled for fmt. The ten minutes are fixed text, not read
  // from a setting.
  auto html = fmt::format(
      R"(<div style="background:#f2efe8;padding:24px 12px;font-family:Helvetica,Arial,sans-serif;color:#1f2933">)"
      R"(<div style="max-width:480px;margin:0 auto;background:#ffffff;border:1px solid #e4ded2;border-radius:8px;)"
      R"(padding:24px">)"
      R"(<div style="margin:0 0 20px"><img src="{0}/ostrel-logo-system/app-icon-192.png" width="28" height="28" )"
      R"(alt="" style="vertical-align:middle;border-radius:6px">)"
      R"(<span style="font-family:Georgia,'Times New Roman',serif;letter-spacing:0.3em;font-size:14px;)"
      R"(vertical-align:middle;margin-left:8px">OSTREL</span>)"
      R"(<span style="color:#7b8794;font-size:13px;vertical-align:middle;margin-left:8px">Patient portal</span></div>)"
      R"(<p style="margin:0 0 12px">Your sign-in code:</p>)"
      R"(<div style="text-align:center;font-family:'Courier New',Courier,monospace;font-size:32px;letter-spacing:8px;)"
      R"(background:#f7f5f0;border:1px solid #e4ded2;border-radius:6px;padding:16px 0;margin:0 0 16px">{1}</div>)"
      R"(<p style="margin:0 0 8px">It expires in 10 minutes.</p>)"
      R"(<p style="margin:0;color:#7b8794">If you did not ask for it, ignore this email.</p></div>)"
      R"(<p style="text-align:center;color:#9aa5b1;font-size:12px;margin:16px 0 0">)"
      R"(<a href="{0}" style="color:#9aa5b1">{2}</a> &middot; {3} {4}</p></div>)",
      href, escape_html(code), escape_html(host_of(origin)), year, kCompany);
  // The subject is not HTML, so the code goes in unescaped here.
  return {std::string(to), fmt::format("{} is your Ostrel Patient Portal code", code), std::move(html)};
}

}  // namespace zizo::server::desk::portal
