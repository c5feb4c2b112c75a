// The real zizo-cloud over its own cluster, as an operator runs it.

#include "cloud_fixture.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/platform/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>

namespace zizo::cloud::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::string_view kWorkspace = R"({"organization":{"name":"Other Lab","slug":"other"},)"
                                        R"("admin":{"full_name":"A B","email":"a@b.ng","password":"long-enough"}})";

std::string member(const std::string& body, std::string_view name) {
  auto value = api::json::parse(body);
  if (!value) return "<not json>";
  const auto* found = value->find(name);
  const auto* text = found ? found->get_if<std::string>() : nullptr;
  return text ? *text : "<no " + std::string(name) + ">";
}

// Every file below `folder` that the cloud keeps (not its logs or the
// server's own changing files), with its size and time of change.
std::set<std::string> files_of(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::error_code ec;
    auto size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
    auto changed = fs::last_write_time(entry.path(), ec).time_since_epoch().count();
    files.insert(fs::relative(entry.path(), folder).string() + " " + std::to_string(size) + " " +
                 std::to_string(changed));
  }
  return files;
}

TEST_F(CloudProgram, AnswersAsTheCloudOverItsOwnCluster) {
  auto cloud = start();
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();

  auto health = cloud->send(testing::make("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");

  auto made = cloud->send(json_post("/auth/v1/workspace", std::string(kWorkspace)));
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_NE(member(made.body, "access_token"), "<no access_token>") << made.body;
  EXPECT_NE(member(made.body, "refresh_token"), "<no refresh_token>") << made.body;

  auto granted =
      cloud->send(json_post("/auth/v1/token?grant_type=password", R"({"email":"a@b.ng","password":"long-enough"})"));
  ASSERT_EQ(granted.status, 200) << granted.body;
  auto me = cloud->send(json_post("/api/v1/query", R"({"query":"me"})", member(granted.body, "access_token")));
  EXPECT_EQ(me.status, 200) << me.body;

  auto bad_slug = cloud->send(json_post("/auth/v1/workspace",
                                        R"({"organization":{"name":"Other Lab","slug":"-abc"},)"
                                        R"("admin":{"full_name":"A B","email":"c@b.ng","password":"long-enough"}})"));
  EXPECT_EQ(bad_slug.status, 422);
  EXPECT_THAT(bad_slug.body, HasSubstr("Workspace ID can only contain lowercase letters, numbers, and hyphens."));

  auto desk = cloud->send(json_post("/auth/v1/station/issue", "{}", member(granted.body, "access_token")));
  EXPECT_EQ(desk.status, 404);
  EXPECT_EQ(member(desk.body, "error_code"), "not_found") << desk.body;
  EXPECT_EQ(member(desk.body, "msg"), "Desks are remembered by a workstation only");

  // One cloud per folder: a second start ends at once and leaves the first serving.
  auto second = start("cloud", {}, {}, "second");
  EXPECT_EQ(second->process().wait(60s), 1);
  EXPECT_THAT(second->process().errors(), HasSubstr("already runs"));
  EXPECT_EQ(cloud->send(testing::make("GET", "/health")).status, 200);

  auto postmaster = testing::postmaster_pid(cloud->database_dir());
  ASSERT_GT(postmaster, 0);
  cloud->process().interrupt();
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
  EXPECT_FALSE(testing::process_runs(postmaster));
  EXPECT_FALSE(fs::exists(cloud->database_dir() / "postmaster.pid"));
}

TEST_F(CloudProgram, RefusesAStartWhoseSecretsFileIsGone) {
  {
    auto first = start();
    ASSERT_TRUE(first->healthy()) << first->process().errors();
    first->process().interrupt();
    ASSERT_EQ(first->process().wait(60s), 0);
  }
  auto secrets = root() / "cloud" / "secrets.json";
  ASSERT_TRUE(fs::exists(secrets));
  EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(secrets);
  auto before = files_of(root() / "cloud");

  auto again = start("cloud", {}, {}, "again");
  EXPECT_EQ(again->process().wait(60s), 1);
  EXPECT_THAT(again->process().errors(), HasSubstr("secrets.json: missing"));
  EXPECT_FALSE(fs::exists(secrets));
  EXPECT_EQ(files_of(root() / "cloud"), before);
}

TEST_F(CloudProgram, ABadSettingIsOneLineAndStatusOne) {
  auto cloud = start("cloud", {{"OSTREL_CLOUD_PORT", "70000"}});
  EXPECT_EQ(cloud->process().wait(60s), 1);
  EXPECT_EQ(cloud->process().errors(), "zizo-cloud: OSTREL_CLOUD_PORT: \"70000\" is not a port number\n");
  EXPECT_FALSE(fs::exists(root() / "cloud"));
}

}  // namespace
}  // namespace zizo::cloud::test
