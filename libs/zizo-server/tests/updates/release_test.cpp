// The release manifest's reader, the policy's decision and the manifest cache.

#include "zizo/server/updates/release.hpp"
#include "zizo/server/updates/manifest.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <bitset>

namespace zizo::server::updates {
namespace {

// A release with no stage, no test group and no architecture, so each test sets only the member it
// is about.
Release release(std::string version = "0.1.9") {
  return Release{std::move(version), "https://dl/x", "ab", "cd", "", {}, std::nullopt};
}

TEST(ReleaseManifest, ReadsOneObjectWithItsFourRequiredMembers) {
  // Null is accepted for arch but not for stage or test_group, which must be left out instead.
  // Unknown members and outer white space are ignored, while a repeated member, a byte order mark
  // or trailing text refuses the whole manifest.
  const std::pair<std::string_view, bool> cases[] = {
      {R"( {"signature":"s","sha256":"h","url":"u","version":"0.1.9","extra":{"x":[1]}} )", true},
      {R"({"version":"0.1.9","url":"u","sha256":"h","signature":"s","arch":null,"stage":"test","test_group":["a"]})",
       true},
      {R"({"version":"0.1.9","url":"u","sha256":"h"})", false},
      {R"({"version":"0.1.9","url":"u","sha256":"h","signature":"s","stage":null})", false},
      {R"({"version":"0.1.9","url":"u","sha256":"h","signature":"s","test_group":null})", false},
      {R"({"version":"0.1.9","url":"u","sha256":"h","signature":"s","signature":"s"})", false},
      {R"({"version":"0.1.9","url":"u","sha256":"h","signature":1})", false},
      {R"(["0.1.9","u","h","s"])", false},
      {"\xEF\xBB\xBF{\"version\":\"0.1.9\",\"url\":\"u\",\"sha256\":\"h\",\"signature\":\"s\"}", false},
      {R"({"version":"0.1.9","url":"u","sha256":"h","signature":"s"} x)", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(release_from_json(text).has_value(), readable) << text;
  auto read = release_from_json(R"({"version":"0.1.9","url":"u","sha256":"h","signature":"s"})");
  ASSERT_TRUE(read);
  // Left-out members read as an empty stage, an empty group and no arch; the policy cases below
  // treat such a release as stable and fit for x86_64.
  EXPECT_EQ(read->stage, "");
  EXPECT_TRUE(read->test_group.empty());
  EXPECT_EQ(read->arch, std::nullopt);
}

TEST(ReleaseManifest, PausedOnlyByTrueInAnyCase) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {" TRUE ", true}, {"true", true}, {"\ttRuE\n", true},
      {"1", false},          {"yes", false},   {"", false},    {"truely", false},
  };
  for (const auto& [value, paused] : cases) {
    // An empty optional stands for the variable not being set, which is a different case from the
    // empty string; neither pauses.
    testing::ScopedEnv env("UPDATES_PAUSED", value);
    EXPECT_EQ(paused_by_env(), paused) << value.value_or("<unset>");
  }
}

TEST(ReleasePolicy, DecidesWhoIsOffered) {
  const std::string id = "0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12";
  auto test_stage = release();
  test_stage.stage = "test";
  auto capital_test = release();
  capital_test.stage = "Test";
  auto for_x86 = release();
  for_x86.arch = "x86_64";
  auto grouped = release();
  grouped.stage = "test";
  grouped.test_group = {id};
  struct Case {
    std::string_view name;
    Release release;
    ReleasePolicy policy;
    std::string_view arch, version, id;
    bool offered;
  };
  const ReleasePolicy open{};
  // With a share of 0 nobody is reached by the rollout, so an offer under this policy can only
  // come from the tester list.
  const ReleasePolicy tester{.paused = false, .share_percent = 0, .roll_back = std::nullopt, .testers = {id}};
  // Pausing and withdrawal win over the tester list. Versions are compared part by part as
  // numbers: as text "0.1.10" would sort before "0.1.9" and the newer PC would be offered a
  // downgrade. When the shared parts are equal, the longer version is the newer. A leading "v" is
  // ignored on the PC's version but not in roll_back, which must match the release's text exactly,
  // as ids and the stage name must.
  const Case cases[] = {
      {"stable to an older PC", release(), open, "x86_64", "0.1.8", id, true},
      {"paused, testers too", release(), {.paused = true, .testers = {id}}, "x86_64", "0.1.8", id, false},
      {"share 0: a tester", release(), tester, "x86_64", "0.1.8", id, true},
      {"share 0: anyone else", release(), {.share_percent = 0}, "x86_64", "0.1.8", id, false},
      {"test stage to a tester", test_stage, tester, "x86_64", "0.1.8", id, true},
      {"test stage to anyone else", test_stage, open, "x86_64", "0.1.8", id, false},
      {"test stage to the release's group", grouped, open, "x86_64", "0.1.8", id, true},
      {"a tester's id in upper case", test_stage, tester, "x86_64", "0.1.8", "0193B0A4-9C1E-7D2A-8F3E-2B4C6D8E0F12",
       false},
      {"Test is stable", capital_test, open, "x86_64", "0.1.8", id, true},
      {"withdrawn", release(), {.roll_back = "0.1.9", .testers = {id}}, "x86_64", "0.1.8", id, false},
      {"withdrawn with a v is not this one", release(), {.roll_back = "v0.1.9"}, "x86_64", "0.1.8", id, true},
      {"another arch", for_x86, open, "aarch64", "0.1.8", id, false},
      {"its arch", for_x86, open, "x86_64", "0.1.8", id, true},
      {"the same version", release(), open, "x86_64", "0.1.9", id, false},
      {"the same with a v", release(), open, "x86_64", "v0.1.9", id, false},
      {"a longer release", release("0.1.9.0"), open, "x86_64", "0.1.9", id, true},
      {"a newer PC", release(), open, "x86_64", "0.1.10", id, false},
  };
  for (const auto& c : cases) {
    auto offer = pick_release(c.release, c.policy, c.arch, c.version, c.id);
    EXPECT_EQ(offer.has_value(), c.offered) << c.name;
  }
  auto offer = pick_release(release(), open, "x86_64", "0.1.8", id);
  ASSERT_TRUE(offer);
  // The offer carries just these four members, in sorted order; stage, test group and arch are not
  // sent to the PC.
  EXPECT_EQ(offer_json(*offer), R"({"sha256":"ab","signature":"cd","url":"https://dl/x","version":"0.1.9"})");
}

TEST(ReleasePolicy, AShareReachesItsBucketsOfTheDigestsFirstByte) {
  // Share 50 reaches 150 of the 256 values of the first byte; over many ids
  // the fraction lands near 150/256.
  int offered = 0;
  constexpr int kIds = 4000;
  for (int i = 0; i < kIds; ++i) {
    // The 150 agrees with a first byte taken modulo 100: a share of 50 covers 0 to 49, 100 to 149
    // and 200 to 249.
    if (pick_release(release(), {.share_percent = 50}, "x86_64", "0.1.8", "pc-" + std::to_string(i))) ++offered;
  }
  // The expected fraction is about 0.586, so the tolerance of 0.04 still excludes a plain half.
  // With 4000 ids the standard deviation is near 0.008.
  EXPECT_NEAR(offered / double(kIds), 150.0 / 256.0, 0.04);
  // A PC keeps its bucket while the version stays: raising the share only adds.
  for (int i = 0; i < 200; ++i) {
    auto pc = "pc-" + std::to_string(i);
    bool at_30 = pick_release(release(), {.share_percent = 30}, "x86_64", "0.1.8", pc).has_value();
    bool at_60 = pick_release(release(), {.share_percent = 60}, "x86_64", "0.1.8", pc).has_value();
    // Fails only for a PC that was offered the release at 30 and lost it at 60.
    EXPECT_TRUE(!at_30 || at_60) << pc;
  }
}

TEST(ManifestCache, HoldsAResultForFiveMinutesFailuresToo) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The clock reads now by reference, so moving the variable ages what the cache holds without any
  // waiting.
  ManifestCache cache([&] { return now; });
  EXPECT_EQ(cache.fresh(), std::nullopt);
  cache.store(std::nullopt);
  now += std::chrono::milliseconds(299'999);
  ASSERT_TRUE(cache.fresh());
  // The outer optional says whether a result is held, the inner one whether that fetch succeeded.
  // Here a held failure is an inner nullopt, so a caller must test the outer level first or it
  // would fetch again on each request after a failure.
  EXPECT_EQ(*cache.fresh(), std::nullopt) << "a failed fetch is held as well";
  now += std::chrono::milliseconds(1);
  // At exactly 300000 ms the result is no longer fresh, so the limit itself is excluded.
  EXPECT_EQ(cache.fresh(), std::nullopt);
  cache.store("manifest");
  EXPECT_EQ(cache.fresh(), std::optional<std::optional<std::string>>("manifest"));
}

}  // namespace
}  // namespace zizo::server::updates
