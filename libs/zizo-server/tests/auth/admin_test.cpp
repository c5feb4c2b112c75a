/*
 * Feeds tables of input straight to parse_user_id, user_page and spell_ban_duration, with no
 * server or database behind them. Each row pairs one text or query with its exact result, so a
 * rule for reading an admin request changes only together with its row here.
 */
#include "zizo/server/auth/admin.hpp"
#include "zizo/server/auth/user_update.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace zizo::server::auth {
namespace {

TEST(AdminPaths, AnAccountIdIsAUuidInAnyOfItsForms) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> id;
  };
  constexpr std::string_view kId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  const Case cases[] = {
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", kId},
      {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", kId},
      {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", kId},
      {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", kId},
      {"urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", kId},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", std::nullopt},
      {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = parse_user_id(c.text);
    // Every accepted form must come back as the same lower-case, hyphenated id. A failed parse
    // becomes an empty string here, so the row fails with its text printed.
    if (c.id) {
      EXPECT_EQ(id.value_or(""), *c.id) << c.text;
    } else {
      // Stops the test if an id came back, because error() may only be read when there is no
      // value.
      ASSERT_FALSE(id.has_value()) << c.text;
      EXPECT_EQ(id.error(), HttpError(404, "user_not_found", "User not found")) << c.text;
    }
  }
}

TEST(AdminPaths, APageIsBroughtWithinBounds) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  struct Case {
    http::QueryMap query;
    std::int64_t limit, offset;
  };
  // The offset is (page - 1) * limit: page 3 at 20 a page starts at 40. Numbers outside the bounds
  // are clamped, so 5000 gives 1000 and -7 gives 1, while text that is no 64-bit integer falls
  // back to the default. A product too large for 64 bits stops at kMost.
  const Case cases[] = {
      {{}, 50, 0},
      {{{"per_page", "0"}}, 1, 0},
      {{{"per_page", "-7"}}, 1, 0},
      {{{"per_page", "5000"}}, 1000, 0},
      {{{"per_page", "ten"}}, 50, 0},
      {{{"per_page", ""}}, 50, 0},
      {{{"per_page", "+20"}, {"page", "3"}}, 20, 40},
      {{{"page", "0"}}, 50, 0},
      {{{"page", "-1"}}, 50, 0},
      {{{"page", "x"}}, 50, 0},
      {{{"page", "+2"}}, 50, 50},
      {{{"page", "+-2"}}, 50, 0},
      {{{"page", "2.0"}}, 50, 0},
      {{{"page", "99999999999999999999"}}, 50, 0},
      {{{"page", "9223372036854775807"}, {"per_page", "1000"}}, 1000, kMost},
      {{{"page", "9223372036854775807"}, {"per_page", "1"}}, 1, kMost - 1},
  };
  for (const auto& c : cases) {
    auto page = user_page(c.query);
    EXPECT_EQ(page.limit, c.limit);
    EXPECT_EQ(page.offset, c.offset);
  }
}

TEST(AdminPaths, BanDurationsAreSpelledOutForTheDatabase) {
  struct Case {
    std::string_view given, spelled;
  };
  // Unit letters are replaced where they stand, with nothing put between the parts. That is why "2
  // days" turns into "2 day seconds": only its final s is taken for a unit.
  constexpr Case kCases[] = {
      {"24h", "24 hours"},         {"30m", "30 minutes"}, {"90s", "90 seconds"}, {"1h30m", "1 hours30 minutes"},
      {"2 days", "2 day seconds"}, {"-5h", "-5 hours"},   {"10", "10"},
  };
  for (const auto& c : kCases) EXPECT_EQ(spell_ban_duration(c.given), c.spelled) << c.given;
}

}  // namespace
}  // namespace zizo::server::auth
