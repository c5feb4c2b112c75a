// The mails of the authentication service and the verify link they carry.
#include "zizo/server/auth/mail.hpp"

#include "zizo/api/percent.hpp"

#include <fmt/format.h>

namespace zizo::server::auth {
namespace {

constexpr std::string_view kSignInSubject = "Your Ostrel sign-in code";
constexpr std::string_view kSignInHeading = "Your sign-in code";

std::string big_code(std::string_view code) {
  return fmt::format(R"(<p style="font-size:28px;letter-spacing:6px;font-family:monospace">{}</p>)", code);
}

}  // namespace

// Puts a heading and ready-made HTML into the layout the mails here share. Both go in as they
// stand, so tags in body take effect.
std::string mail_frame(std::string_view heading, std::string_view body) {
  return fmt::format(
      R"(<div style="font-family:Arial,sans-serif;max-width:480px;margin:auto;color:#1f2933">)"
      R"(<h2 style="font-weight:500">{}</h2>{})"
      R"(<p style="color:#7b8794;font-size:12px">Ostrel Zizo. If you did not ask for this, ignore this email.</p>)"
      R"(</div>)",
      heading, body);
}

// Offers the code and the link side by side. The 10 minutes are only text here; the lifetime has
// to be kept where codes are checked, and the two must agree.
Mail sign_in_link_mail(std::string_view to, std::string_view code, std::string_view link) {
  auto body = fmt::format(R"({}<p>It works for 10 minutes. Or <a href="{}">sign in with this link</a>.</p>)",
                          big_code(code), link);
  return Mail{std::string(to), std::string(kSignInSubject), mail_frame(kSignInHeading, body)};
}

Mail sign_in_code_mail(std::string_view to, std::string_view code) {
  // HTML does not show white space between two paragraphs, so these spaces change the source of
  // the mail and not its look.
  constexpr std::string_view kSeventeenSpaces = "                 ";
  auto body = fmt::format("{}{}<p>It works for 10 minutes.</p>", big_code(code), kSeventeenSpaces);
  return Mail{std::string(to), std::string(kSignInSubject), mail_frame(kSignInHeading, body)};
}

// "One hour, once" is a promise in the text; nothing in this function enforces it.
Mail password_reset_mail(std::string_view to, std::string_view link) {
  auto body = fmt::format(R"(<p><a href="{}">Choose a new password</a>. The link works for one hour, once.</p>)", link);
  return Mail{std::string(to), "Reset your Ostrel password", mail_frame("Reset your password", body)};
}

// A public_url of "host/" or "host" gives the same link. The token and type go in unencoded, so
// they must hold only characters that may stand in a query, as hex tokens and words like
// "recovery" do.
std::string verify_link(std::string_view public_url, std::string_view token, std::string_view type,
                        std::string_view redirect) {
  while (public_url.ends_with('/')) public_url.remove_suffix(1);
  // The redirect is an address that may have its own query. Encoded, an & inside it cannot begin a
  // new parameter of this link.
  return fmt::format("{}/auth/v1/verify?token={}&type={}&redirect_to={}", public_url, token, type,
                     api::percent_encode(redirect, "-_.~"));
}

}  // namespace zizo::server::auth
