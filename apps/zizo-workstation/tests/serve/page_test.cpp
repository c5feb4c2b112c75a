// The page kit's markup, byte for byte.

#include "zizo/workstation/page.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/version.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zizo::workstation::page {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The expected values pin that escape() does not recognise entities that are already there:
// "&amp;" comes out as "&amp;amp;". Text must therefore go through it exactly once, since a second
// pass would show the reader the entity itself.
TEST(PageKit, EscapesTheFiveCharactersInPlace) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  const Case cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"&amp;", "&amp;amp;"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape(c.text), c.escaped) << c.text;
}

// Each piece has arguments it escapes and arguments it pastes as they are. Labels, headings,
// messages and the form's action are escaped; a form's body, an icon's path, a field's attribute
// list and a panel's last argument are markup, so whoever passes them must have escaped any text
// inside.
TEST(PageKit, PiecesEscapeTextAndPassMarkupThrough) {
  EXPECT_EQ(heading("A<b", "c&d"), "<h1 class=loginLogin_heading>A&lt;b</h1><p class=loginLogin_sub>c&amp;d</p>");
  // No message gives an empty string, not an empty paragraph, so the result can be joined into a
  // page without a check.
  EXPECT_EQ(error_line(std::nullopt), "");
  EXPECT_EQ(error_line("<b>no</b>"),
            "<p class=loginLogin_error role=alert><span class=loginLogin_errorMark aria-hidden=true>!</span>"
            "<span>&lt;b&gt;no&lt;/b&gt;</span></p>");
  EXPECT_EQ(submit("Go & on"), "<button type=submit class=loginLogin_submit>Go &amp; on</button>");
  // The action stands in a single-quoted attribute, where the browser decodes "&amp;" back, so the
  // post still goes to /a?b=1&c=2.
  EXPECT_EQ(form("/a?b=1&c=2", "<i>x</i>"),
            "<form class=loginLogin_form method=post action='/a?b=1&amp;c=2'><i>x</i></form>");
  EXPECT_EQ(link_button("/", "Open Ostrel"),
            "<a class=loginLogin_submit href='/' style='text-decoration:none;text-align:center'>Open Ostrel</a>");
  EXPECT_EQ(icon(16, "<path d='M0 0'/>"),
            "<svg viewBox='0 0 24 24' xmlns='http://www.w3.org/2000/svg' width=16 height=16 fill=currentColor "
            "aria-hidden=true class=remixicon><path d='M0 0'/></svg>");
  // The first argument becomes the label's "for", the input's id and its name alike, so it has to
  // be unique on the page and equal to the form member the server reads.
  EXPECT_EQ(field("email", "Email of Ada's <clinic>", "<path d='M1 1'/>", "type=email required"),
            "<div><label class=loginLogin_label for=email>Email of Ada&#39;s &lt;clinic&gt;</label><div "
            "class=loginLogin_inputWrap><span class=loginLogin_inputIcon aria-hidden=true>" +
                icon(16, "<path d='M1 1'/>") +
                "</span><input class=loginLogin_input id=email name=email type=email required></div></div>");
  // The expectation calls icon() and heading() because literals above already pin their markup; a
  // change to either shows up there first.
  EXPECT_EQ(sent_panel("Connected", "Copying", "<a>x</a>"),
            "<div class=loginLogin_form><div class=loginLogin_sent><span class=loginLogin_sentMark "
            "aria-hidden=true>" +
                icon(20, kCheckCircleIcon) + "</span>" + heading("Connected", "Copying") + "<a>x</a></div></div>");
}

TEST(PageKit, TheDocumentFrame) {
  auto html = document("Set <up>", "<p>body</p>");
  EXPECT_THAT(html, StartsWith("<!doctype html><html lang=en><head><meta charset=utf-8><meta name=viewport "
                               "content='width=device-width,initial-scale=1,viewport-fit=cover'><title>Set &lt;up&gt; "
                               "\u00b7 Ostrel</title><link rel=icon type=image/svg+xml "
                               "href='/ostrel-logo-system/favicon-full-color-transparent.svg'><link rel=stylesheet "
                               "href='/look.css'><script>"));
  // The version comes from kVersion, so raising it does not break this test.
  EXPECT_THAT(html, HasSubstr("</script></head><body><div class=loginLogin_page><aside class=loginLogin_aside><div "
                              "class=loginLogin_brand><img class=OstrelLockup_lockup "
                              "src='/ostrel-logo-system/lockup-horizontal-dark-transparent.svg' alt=Ostrel height=28 "
                              "draggable=false><span class=loginLogin_version>Workstation v" +
                              std::string(zizo::kVersion) + "</span></div>"));
  EXPECT_THAT(html,
              HasSubstr("<p class=loginLogin_asideFoot>Every device on the clinic network works from the same "
                        "records.</p></aside><main class=loginLogin_main><p>body</p></main></div></body></html>"));
  EXPECT_THAT(html, HasSubstr("localStorage.getItem('ostrel_theme')"));
  // The search covers the inline script as well, so script and attributes alike have to keep to
  // single quotes.
  EXPECT_EQ(html.find('"'), std::string::npos) << "the markup holds no double quotes";
}

TEST(PageKit, IconsAreSinglePathsWithoutDoubleQuotes) {
  for (auto path : {kMonitorIcon, kEnvelopeIcon, kPadlockIcon, kCheckCircleIcon}) {
    EXPECT_THAT(std::string(path), StartsWith("<path d='"));
    EXPECT_EQ(path.find('"'), std::string_view::npos);
  }
}

// The theme switch runs in a browser; node stands in for one (scripts/setup
// installs it, so a machine without it fails here rather than passing
// untested).
constexpr const char* kNode = "/usr/bin/node";

TEST(PageKit, TheThemeSwitchPicksThemeAndPolarity) {
  ASSERT_TRUE(std::filesystem::exists(kNode)) << "node is not installed: run scripts/setup";
  auto html = document("t", "");
  // 8 is the length of "<script>", so begin is the script's first character, and the cut ends just
  // before the first closing tag. The document must keep this script as its first one without
  // attributes.
  auto begin = html.find("<script>") + 8;
  std::string script = html.substr(begin, html.find("</script>") - begin);
  struct Case {
    // A JavaScript expression pasted into the harness, so a stored name carries its own quotes:
    // 'midnight' becomes a string literal and null stays the null literal.
    std::string stored;  // "null": nothing stored
    bool prefers_dark;
    std::string expected;  // data-theme|data-polarity|colorScheme
  };
  // A known name settles the polarity against the system's preference: midnight is dark though
  // light is preferred, sage light though dark is. An unknown name or none follows the preference
  // and sets no data-theme, printed as "-".
  const Case cases[] = {
      {"'midnight'", false, "midnight|dark|dark"},
      {"'sage'", true, "sage|light|light"},
      {"'clinical'", false, "clinical|light|light"},
      {"'neon'", true, "-|dark|dark"},
      {"null", false, "-|light|light"},
  };
  for (const auto& c : cases) {
    std::string harness =
        "const a={};const d={setAttribute:(k,v)=>{a[k]=v},style:{}};globalThis.document={documentElement:d};"
        "globalThis.localStorage={getItem:()=>" +
        c.stored + "};globalThis.window={matchMedia:()=>({matches:" + (c.prefers_dark ? "true" : "false") + "})};" +
        script + ";process.stdout.write((a['data-theme']||'-')+'|'+a['data-polarity']+'|'+d.style.colorScheme)";
    platform::Command command{.argv = {kNode, "-e", harness}};
    auto out = platform::run(command);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->output, c.expected) << c.stored << (c.prefers_dark ? " dark" : " light");
  }
}

// Reading localStorage can throw in a browser that denies storage. An exception that left the
// script would end node before the final write, so the output also proves that it was caught.
TEST(PageKit, TheThemeSwitchSwallowsAStorageFailure) {
  ASSERT_TRUE(std::filesystem::exists(kNode)) << "node is not installed: run scripts/setup";
  auto html = document("t", "");
  auto begin = html.find("<script>") + 8;
  std::string script = html.substr(begin, html.find("</script>") - begin);
  std::string harness =
      "const a={};globalThis.document={documentElement:{setAttribute:(k,v)=>{a[k]=v},style:{}}};"
      "globalThis.localStorage={getItem:()=>{throw new Error('denied')}};" +
      script + ";process.stdout.write(JSON.stringify(a))";
  auto out = platform::run(platform::Command{.argv = {kNode, "-e", harness}});
  ASSERT_TRUE(out.has_value());
  // An empty object means that no attribute was set before the read failed.
  EXPECT_EQ(out->output, "{}");
}

}  // namespace
}  // namespace zizo::workstation::page
