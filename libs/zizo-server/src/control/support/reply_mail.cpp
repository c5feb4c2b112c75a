/*
 * Builds the support reply as HTML, with the operator's text first and the reporter's message
 * quoted below.
 */
#include "support.hpp"
#include "zizo/server/text.hpp"

namespace zizo::server::control::support {

auth::Mail reply_mail(std::string to, std::string_view reply, std::string_view message) {
  std::string html = "<p>";
  // Escaping comes before the newline swap, or the break tags would be escaped too.
  for (char c : escape_html(reply)) {
    if (c == '\n')
      html += "<br>";
    else
      html += c;
  }
  html += R"(</p><p style="color:#666">You wrote: )";
  html += escape_html(message);
  html += "</p><p>Ostrel support</p>";
  return auth::Mail{std::move(to), "Ostrel support: about the problem you reported", std::move(html)};
}

}  // namespace zizo::server::control::support
