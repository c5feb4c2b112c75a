// The embedded interface files as the listeners answer them.

#include "zizo/workstation/serve/ui.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::ui {
namespace {

TEST(UiFiles, WithoutTheBundleEveryPageIsMissing) {
  ASSERT_FALSE(find_embedded_file("index.html")) << "this build carries no browser interface yet";
  for (std::string_view uri : {"/", "/patients/12?tab=bills", "/look.css", "/fonts/a.woff2", ""}) {
    auto answer = serve_ui_file(uri);
    EXPECT_EQ(answer.status, 404) << uri;
    EXPECT_EQ(answer.body, "The screens are missing from this build") << uri;
    EXPECT_EQ(answer.headers.get("content-type"), "text/plain; charset=utf-8") << uri;
  }
}

TEST(UiFiles, EmbeddedDataOutsideTheInterfaceIsNotServed) {
  EXPECT_FALSE(find_embedded_file("catalogue/default-tests.json"));
  EXPECT_FALSE(find_embedded_file("../sql/compat.sql"));
}

}  // namespace
}  // namespace zizo::workstation::ui
