// The embedded interface files as the listeners answer them.

#include "zizo/workstation/serve/ui.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::ui {
namespace {

// Calls serve_ui_file() directly, with no listener, and checks what each request URI is answered
// with. A URI that names an interface file gets that file with a one-year cache (365 * 86400 =
// 31536000 seconds), while the page itself and unknown paths get HTML that must be revalidated.
// The later tests tie the bodies to find_embedded_file() and keep other embedded data out of
// reach.
constexpr std::string_view kLongCache = "public, max-age=31536000, immutable";

TEST(UiFiles, AnswersTheFileOrThePage) {
  struct Case {
    std::string_view uri;
    std::string_view type;
    std::string_view cache;
  };
  // The query is cut off, a backslash counts as a slash, and escapes are decoded: %6c is "l", so
  // "/%6cook.css" finds look.css. Names are case-sensitive, and a broken escape such as "%zz"
  // falls back to the page.
  const Case cases[] = {
      {"/", "text/html", "no-cache"},
      {"", "text/html", "no-cache"},
      {"/index.html", "text/html", "no-cache"},
      {"//index.html", "text/html", "no-cache"},
      {"/look.css", "text/css", kLongCache},
      {"/look.css?v=2", "text/css", kLongCache},
      {"/ostrel-logo-system\\lockup-horizontal-dark-transparent.svg", "image/svg+xml", kLongCache},
      {"/LOOK.CSS", "text/html", "no-cache"},
      {"/patients/12?tab=bills", "text/html", "no-cache"},
      {"/fonts/not-there.woff2", "text/html", "no-cache"},
      {"/ostrel-logo-system/lockup-horizontal-light-transparent.svg", "image/svg+xml", kLongCache},
      {"/ostrel-logo-system%2Flockup-horizontal-dark-transparent.svg", "image/svg+xml", kLongCache},
      {"/%6cook.css", "text/css", kLongCache},
      {"/look.css%", "text/html", "no-cache"},
      {"/look.css%zz", "text/html", "no-cache"},
  };
  for (const auto& c : cases) {
    auto answer = serve_ui_file(c.uri);
    // Even a missing font answers 200, because unknown paths get the page and not an error.
    EXPECT_EQ(answer.status, 200) << c.uri;
    EXPECT_EQ(answer.headers.get("content-type"), c.type) << c.uri;
    EXPECT_EQ(answer.headers.get("cache-control"), c.cache) << c.uri;
  }
}

TEST(UiFiles, ThePageSaysTheScreensAreNotPartOfThisBuild) {
  auto page = serve_ui_file("/");
  EXPECT_NE(page.body.find("<title>Ostrel</title>"), std::string::npos);
  EXPECT_NE(page.body.find("/look.css"), std::string::npos);
  EXPECT_NE(page.body.find("serves the clinic's API"), std::string::npos);
  EXPECT_NE(page.body.find("not part of this build"), std::string::npos);
  EXPECT_EQ(serve_ui_file("/look.css").body, *find_embedded_file("look.css"));
}

TEST(UiFiles, EmbeddedDataOutsideTheInterfaceIsNotServed) {
  EXPECT_FALSE(find_embedded_file("catalogue/default-tests.json"));
  EXPECT_FALSE(find_embedded_file("../sql/compat.sql"));
  // %2F decodes to a slash, as the table above shows, so this names a catalogue path and still
  // gets only the page.
  EXPECT_EQ(serve_ui_file("/catalogue%2Fdefault-tests.json").headers.get("content-type"), "text/html");
}

}  // namespace
}  // namespace zizo::workstation::ui
