/*
 * Builds the HTML of the workstation's login-style pages from string pieces. The small builders
 * return fragments, form and sent_panel wrap fragments in a container, document puts the result
 * into a full page, and answer or see_other makes the HTTP response. Labels, headings, titles and
 * link addresses are escaped where they are inserted. Parameters named body, extra,
 * extra_attributes and icon paths go in as ready markup, so whoever builds them must escape any
 * outside text first.
 */
#include "zizo/workstation/page.hpp"

#include "zizo/server/text.hpp"
#include "zizo/version.hpp"

#include <fmt/format.h>

namespace zizo::workstation::page {

// Icons are bare path elements drawn for the 24 by 24 view box that icon supplies. They have no
// colour of their own and take that of the surrounding text.
const std::string_view kMonitorIcon =
    "<path d='M3 3h18a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-8v2h4v2H7v-2h4v-2H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm1 "
    "2v10h16V5H4z'/>";
const std::string_view kEnvelopeIcon =
    "<path d='M3 4h18a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1zm1 2v12h16V6H4zm1.2 "
    "1.4L12 12.6l6.8-5.2 1.2 1.6-8 6.1-8-6.1 1.2-1.6z'/>";
const std::string_view kPadlockIcon =
    "<path d='M7 10V7a5 5 0 0 1 10 0v3h2a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V11a1 1 0 0 1 1-1h2zm2 "
    "0h6V7a3 3 0 0 0-6 0v3zm-3 2v8h12v-8H6zm2 3h2v2H8v-2zm3 0h2v2h-2v-2zm3 0h2v2h-2v-2z'/>";
const std::string_view kCheckCircleIcon =
    "<path d='M12 2a10 10 0 1 1 0 20 10 10 0 0 1 0-20zm0 2a8 8 0 1 0 0 16 8 8 0 0 0 0-16zm-1 11.2L7.5 11.7l1.4-1.4 "
    "2.1 2.1 4.6-4.6 1.4 1.4-6 6z'/>";

namespace {

// Applies the clinic application's stored colour theme before the page is
// drawn; an unknown or missing theme only decides light or dark.
constexpr std::string_view kThemeScript =
    "(function(){try{var d=document.documentElement;var t=localStorage.getItem('ostrel_theme');"
    "var known=['sage','evergreen','clinical','midnight'];var n=t;"
    "if(known.indexOf(t)>=0){d.setAttribute('data-theme',t)}"
    "else{n=window.matchMedia&&window.matchMedia('(prefers-color-scheme: dark)').matches?'evergreen':'sage'}"
    "var p=(n==='evergreen'||n==='midnight')?'dark':'light';"
    "d.setAttribute('data-polarity',p);d.style.colorScheme=p}catch(e){}})()";

}  // namespace

// One function serves element text and quoted attributes alike. Use it once per text: escaping
// twice would show the entities themselves.
std::string escape(std::string_view text) { return server::escape_html_attribute(text); }

// size sets the width and height on the page while the view box stays at 24, so a size of 16
// scales the drawing to two thirds. The svg is hidden from screen readers, so a label nearby must
// carry the meaning.
std::string icon(int size, std::string_view path) {
  return fmt::format(
      "<svg viewBox='0 0 24 24' xmlns='http://www.w3.org/2000/svg' width={0} height={0} fill=currentColor "
      "aria-hidden=true class=remixicon>{1}</svg>",
      size, path);
}

// Takes plain text for both parts; tags passed in would be shown as text.
std::string heading(std::string_view heading, std::string_view sub_line) {
  return fmt::format("<h1 class=loginLogin_heading>{}</h1><p class=loginLogin_sub>{}</p>", escape(heading),
                     escape(sub_line));
}

// Without a message the result is empty, so a caller can insert it unconditionally. An empty but
// present message still draws the line with its mark.
std::string error_line(const std::optional<std::string>& message) {
  if (!message) return {};
  return fmt::format(
      "<p class=loginLogin_error role=alert><span class=loginLogin_errorMark aria-hidden=true>!</span><span>{}</span>"
      "</p>",
      escape(*message));
}

// id is used as the label's target, the input's id and the name the form posts. It stands unquoted
// and unescaped, so it must be a plain word without spaces or markup. extra_attributes is where
// the input's type and the like belong, already written as HTML.
std::string field(std::string_view id, std::string_view label, std::string_view icon_path,
                  std::string_view extra_attributes) {
  return fmt::format(
      "<div><label class=loginLogin_label for={0}>{1}</label><div class=loginLogin_inputWrap><span "
      "class=loginLogin_inputIcon aria-hidden=true>{2}</span><input class=loginLogin_input id={0} name={0} "
      "{3}></div></div>",
      id, escape(label), icon(16, icon_path), extra_attributes);
}

std::string submit(std::string_view label) {
  return fmt::format("<button type=submit class=loginLogin_submit>{}</button>", escape(label));
}

// The action is escaped inside its single quotes, but body must be finished markup, such as the
// results of field and submit joined together.
std::string form(std::string_view action, std::string_view body) {
  return fmt::format("<form class=loginLogin_form method=post action='{}'>{}</form>", escape(action), body);
}

// A link that looks like the submit button, for a step that opens a page and posts nothing.
std::string link_button(std::string_view address, std::string_view label) {
  return fmt::format("<a class=loginLogin_submit href='{}' style='text-decoration:none;text-align:center'>{}</a>",
                     escape(address), escape(label));
}

// Takes the place of the form once something has been sent. The parameter is called heading_text
// because the name heading would hide the function called below.
std::string sent_panel(std::string_view heading_text, std::string_view sub_line, std::string_view extra) {
  return fmt::format(
      "<div class=loginLogin_form><div class=loginLogin_sent><span class=loginLogin_sentMark "
      "aria-hidden=true>{}</span>{}{}</div></div>",
      icon(20, kCheckCircleIcon), heading(heading_text, sub_line), extra);
}

// The script and body are arguments, so fmt leaves their braces alone; a literal brace added to
// the template itself would have to be doubled. The script sits in the head so that it runs before
// the body is drawn.
std::string document(std::string_view title, std::string_view body) {
  return fmt::format(
      "<!doctype html><html lang=en><head><meta charset=utf-8><meta name=viewport "
      "content='width=device-width,initial-scale=1,viewport-fit=cover'><title>{} \u00b7 Ostrel</title>"
      "<link rel=icon type=image/svg+xml href='/ostrel-logo-system/favicon-full-color-transparent.svg'>"
      "<link rel=stylesheet href='/look.css'><script>{}</script></head><body><div class=loginLogin_page>"
      "<aside class=loginLogin_aside><div class=loginLogin_brand><img class=OstrelLockup_lockup "
      "src='/ostrel-logo-system/lockup-horizontal-dark-transparent.svg' alt=Ostrel height=28 draggable=false>"
      "<span class=loginLogin_version>Workstation v{}</span></div><div class=loginLogin_pitch>"
      "<p class=loginLogin_pitchHead>Your clinic's records, on this PC.</p><p class=loginLogin_pitchBody>Desks on "
      "the clinic network keep working when the internet does not.</p></div><p class=loginLogin_asideFoot>Every "
      "device on the clinic network works from the same records.</p></aside><main class=loginLogin_main>{}</main>"
      "</div></body></html>",
      escape(title), kThemeScript, kVersion, body);
}

// The status is the caller's choice, so a page that shows an error goes out the same way as a
// normal one.
server::http::Response answer(std::string html, std::uint16_t status) {
  return server::http::text_response(status, std::move(html), "text/html; charset=utf-8");
}

// After a 303 the browser fetches the location with GET, so reloading the page it lands on does
// not post the form again.
server::http::Response see_other(std::string_view location) {
  auto response = server::http::empty_response(303);
  response.headers.set("location", location);
  return response;
}

}  // namespace zizo::workstation::page
