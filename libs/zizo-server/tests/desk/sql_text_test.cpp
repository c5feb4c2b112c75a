// A typed search text made safe for LIKE before a desk read hands it to its
// statement.

#include "zizo/server/desk/sql_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace zizo::server::desk {
namespace {

TEST(LikeEscape, PutsABackslashBeforeEachWildcardAndBackslash) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"", ""},
      {"Adebayo", "Adebayo"},
      {"50%", "50\\%"},
      {"a_b", "a\\_b"},
      {"a\\b", "a\\\\b"},
      {"%_\\", "\\%\\_\\\\"},  // three characters longer, the backslash doubled
      {"Ọlá 50%", "Ọlá 50\\%"},
  };
  for (const auto& c : cases) EXPECT_EQ(like_escape(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace zizo::server::desk
