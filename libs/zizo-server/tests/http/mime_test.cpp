// The content types of file answers, by extension.

#include "zizo/server/http/mime.hpp"

#include <gtest/gtest.h>

namespace zizo::server::http {
namespace {

// The text after the last dot decides, so app.min.js goes by js and archive.tar.gz by gz. A dot
// before the last slash does not count: v1.2/notes has no extension and falls back like README.
TEST(ContentType, ByTheLastExtensionWithoutCase) {
  struct Case {
    std::string_view name, type;
  };
  const Case cases[] = {
      {"index.html", "text/html"},
      {"fonts/inter.woff2", "font/woff2"},
      {"LOGO.SVG", "image/svg+xml"},
      {"app.min.js", "text/javascript"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"v1.2/notes", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_of(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace zizo::server::http
