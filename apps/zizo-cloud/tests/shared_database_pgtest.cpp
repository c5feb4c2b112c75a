// Clouds over a database another server runs: the test program's cluster,
// named by OSTREL_CLOUD_DATABASE_URL, as a managed PostgreSQL would be.

#include "cloud_fixture.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/server/db/pool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zizo::cloud::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string member(const std::string& body, std::string_view name) {
  auto value = api::json::parse(body);
  if (!value) return "<not json>";
  const auto* found = value->find(name);
  const auto* text = found ? found->get_if<std::string>() : nullptr;
  return text ? *text : "<no " + std::string(name) + ">";
}

class SharedDatabase : public CloudProgram {
 protected:
  void SetUp() override {
    auto name = testing::cluster().create_database("cloud");
    ASSERT_TRUE(name.has_value()) << name.error();
    database_ = *name;
  }

  // A copy of the cloud with a folder of its own, over the database, with
  // the secrets file every copy shares.
  std::unique_ptr<testing::CloudProcess> copy(std::string folder) {
    return start(std::move(folder), {{"OSTREL_CLOUD_DATABASE_URL", testing::cluster().tcp_conninfo(database_)}},
                 root() / "secrets.json");
  }

  std::string value(const std::string& sql) {
    auto pool = server::db::Pool::open(testing::cluster().conninfo(database_)).value();
    auto lease = pool->acquire().value();
    auto result = lease->query(sql).value();
    return std::string(result.row(0).text(0));
  }

  std::string database_;
};

TEST_F(SharedDatabase, IsMigratedAsTheCloudsAndServedLikeAnOwnCluster) {
  auto cloud = copy("one");
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
  EXPECT_EQ(value("select to_regclass('public.organizations') is not null"), "t");
  EXPECT_EQ(value("select to_regclass('public.zizo_id_blocks') is null"), "t");
  EXPECT_FALSE(fs::exists(cloud->database_dir())) << "no cluster of its own";

  auto made = cloud->send(json_post("/auth/v1/workspace",
                                    R"({"organization":{"name":"Other Lab","slug":"other"},)"
                                    R"("admin":{"full_name":"A B","email":"a@b.ng","password":"long-enough"}})"));
  ASSERT_EQ(made.status, 200) << made.body;
  auto me = cloud->send(json_post("/api/v1/query", R"({"query":"me"})", member(made.body, "access_token")));
  EXPECT_EQ(me.status, 200) << me.body;
  auto desk = cloud->send(json_post("/auth/v1/station/issue", "{}", member(made.body, "access_token")));
  EXPECT_EQ(desk.status, 404) << desk.body;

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
