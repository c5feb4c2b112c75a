/*
 * Checks, pair by pair, whether the first version counts as newer than the second.
 */
#include "zizo/api/updates/version.hpp"

#include <gtest/gtest.h>

namespace zizo::api::updates {
namespace {

// newer is strict: it is false for equal versions as well as for an older a.
struct VersionCase {
  std::string_view a;
  std::string_view b;
  bool newer;
};

constexpr VersionCase kVersions[] = {
    {"0.1.10", "0.1.8", true},
    {"0.1.8", "0.1.10", false},
    {"0.1.8", "0.1.8", false},
    {"0.1.8.0", "0.1.8", true},
    {" v0.1.9 ", "0.1.8", true},
    {"vv0.1.9", "0.1.8", true},
    {"V9.0", "0.1", false},  // an upper-case V makes its part read as 0
    {"1.2-beta", "1.0.1", false},
    {"1..2", "1.0.1", true},
    {"", "0", false},
    {"+2", "1", true},
    {"18446744073709551616", "1", false},  // overflow reads as 0
    {"18446744073709551615", "1", true},
    {"1.-1", "1.0", false},
};

TEST(VersionIsNewer, ComparesDottedNumbers) {
  for (const auto& c : kVersions) EXPECT_EQ(version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace zizo::api::updates
