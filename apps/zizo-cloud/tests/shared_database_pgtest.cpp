// Clouds over a database another server runs: the test program's cluster,
// named by OSTREL_CLOUD_DATABASE_URL, as a managed PostgreSQL would be.

#include "cloud_fixture.hpp"

#include "zizo/api/json/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zizo::cloud::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(SharedDatabase, IsMigratedAsTheCloudsAndServedLikeAnOwnCluster) {
  auto cloud = copy("one");
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
  EXPECT_EQ(value("select to_regclass('public.organizations') is not null"), "t");
  EXPECT_EQ(value("select to_regclass('public.zizo_id_blocks') is null"), "t");
  EXPECT_FALSE(fs::exists(cloud->database_dir())) << "no cluster of its own";

  expect_cloud_answers(*cloud, "other", "a@b.ng");

  cloud->process().interrupt();
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
  EXPECT_EQ(value("select 1"), "1") << "the database is another's: it keeps running";
}

TEST_F(SharedDatabase, ASessionMadeOnOneCopyRefreshesAndEndsOnAnother) {
  auto one = copy("one");
  ASSERT_TRUE(one->healthy()) << one->process().errors();
  auto two = copy("two");
  ASSERT_TRUE(two->healthy()) << two->process().errors();

  auto made = one->send(json_post("/auth/v1/workspace",
                                  R"({"organization":{"name":"Shared Lab","slug":"shared"},)"
                                  R"("admin":{"full_name":"C D","email":"c@d.ng","password":"long-enough"}})"));
  ASSERT_EQ(made.status, 200) << made.body;
  auto granted =
      one->send(json_post("/auth/v1/token?grant_type=password", R"({"email":"c@d.ng","password":"long-enough"})"));
  ASSERT_EQ(granted.status, 200) << granted.body;

  auto refreshed = two->send(json_post("/auth/v1/token?grant_type=refresh_token",
                                       R"({"refresh_token":")" + member(granted.body, "refresh_token") + R"("})"));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  auto out = two->send(json_post("/auth/v1/logout", "", member(refreshed.body, "access_token")));
  EXPECT_EQ(out.status, 204) << out.body;

  // Signed out on the second, the session is gone on the first too.
  auto again = one->send(json_post("/auth/v1/token?grant_type=refresh_token",
                                   R"({"refresh_token":")" + member(refreshed.body, "refresh_token") + R"("})"));
  EXPECT_NE(again.status, 200) << again.body;
}

}  // namespace
}  // namespace zizo::cloud::test
