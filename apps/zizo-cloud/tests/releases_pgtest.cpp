// The update route of the real zizo-cloud, its manifest in ZIZO_RELEASES_DIR.

#include "cloud_fixture.hpp"

#include "zizo/platform/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zizo::cloud::test {
namespace {

using namespace std::chrono_literals;

// Asks as an x86_64 install at 0.1.8, one step below the manifest's 0.1.9, so an update is due
// unless something else holds it back.
constexpr std::string_view kQuestion = "/updates/v1/workstation/x86_64/0.1.8?id=0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12";
// Holds more than an answer may show: an unknown member, an empty stage and an empty test group.
// The sha256 has capitals and a trailing space, so a route that tidied the value would be noticed.
constexpr std::string_view kManifest =
    R"({"extra":1,"version":"0.1.9","url":"https://dl.example/Ostrel-Setup-0.1.9.exe","signature":"ab12",)"
    R"("sha256":"CD34 ","stage":"","test_group":[],"arch":"x86_64"})";

class ReleaseRoute : public CloudProgram {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(releases());
    ASSERT_TRUE(platform::replace_file(releases() / "workstation.json", kManifest));
  }
  std::filesystem::path releases() const { return root() / "releases"; }
  std::unique_ptr<testing::CloudProcess> cloud_paused_by(std::string value) {
    // Counting the starts gives each process in a test its own name, "cloud-1" and then "cloud-2".
    return start("cloud", {{"ZIZO_RELEASES_DIR", releases().string()}, {"UPDATES_PAUSED", std::move(value)}}, {},
                 "cloud-" + std::to_string(++starts_));
  }
  static void stop(testing::CloudProcess& cloud) {
    cloud.process().interrupt();
    EXPECT_EQ(cloud.process().wait(60s), 0) << cloud.process().errors();
  }
  int starts_ = 0;
};

TEST_F(ReleaseRoute, OffersTheFourMembersUnlessPausedOrUnsigned) {
  {
    // "1" does not pause updates, as the 200 below shows.
    auto cloud = cloud_paused_by("1");
    ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
    auto offered = cloud->send(testing::make("GET", std::string(kQuestion)));
    EXPECT_EQ(offered.status, 200) << offered.body;
    EXPECT_EQ(offered.headers.get("content-type"), "application/json");
    // The whole body is compared, so a fifth member would fail; the members come in alphabetical
    // order, not the manifest's.
    EXPECT_EQ(offered.body, R"({"sha256":"CD34 ","signature":"ab12",)"
                            R"("url":"https://dl.example/Ostrel-Setup-0.1.9.exe","version":"0.1.9"})");
    auto current = cloud->send(testing::make("GET", "/updates/v1/workstation/x86_64/0.1.9?id=x"));
    EXPECT_EQ(current.status, 204);
    EXPECT_EQ(current.body, "");
    // The version is older, but the manifest is for x86_64 alone.
    auto other_arch = cloud->send(testing::make("GET", "/updates/v1/workstation/aarch64/0.1.8"));
    EXPECT_EQ(other_arch.status, 204);

    // Published again without its signature: the folder is read at every request.
    ASSERT_TRUE(platform::replace_file(releases() / "workstation.json",
                                       R"({"version":"0.1.9","url":"https://dl.example/x","sha256":"cd34"})"));
    auto unsigned_release = cloud->send(testing::make("GET", std::string(kQuestion)));
    EXPECT_EQ(unsigned_release.status, 204);
    // Polled, as the log line may reach the test after the answer does.
    EXPECT_TRUE(testing::eventually([&] {
      return cloud->process().output().find("workstation.json is not a release record") != std::string::npos;
    })) << cloud->process().output();
    stop(*cloud);
  }
  // The signed manifest goes back first, so that the 204 below can come only from the pause.
  ASSERT_TRUE(platform::replace_file(releases() / "workstation.json", kManifest));
  // Case and surrounding spaces do not matter in the pause value.
  auto paused = cloud_paused_by(" TRUE ");
  ASSERT_TRUE(paused->healthy()) << paused->process().errors();
  auto answer = paused->send(testing::make("GET", std::string(kQuestion)));
  EXPECT_EQ(answer.status, 204) << answer.body;
  stop(*paused);
}

}  // namespace
}  // namespace zizo::cloud::test
