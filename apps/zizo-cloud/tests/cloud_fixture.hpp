#pragma once
// The real zizo-cloud in a temporary folder, and the requests a browser makes
// of it.

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/cloud/secrets.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/testing/cloud_process.hpp"
#include "zizo/testing/json_member.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zizo::cloud::test {

namespace http = server::http;

inline http::Request json_post(std::string target, std::string body, std::string bearer = {}) {
  auto request = testing::make("POST", std::move(target), std::move(body));
  request.headers.set("content-type", "application/json");
  if (!bearer.empty()) request.headers.set("authorization", "Bearer " + bearer);
  return request;
}

using zizo::testing::text_member;

// What a browser meets on a cloud, whatever its database: a workspace made,
// its administrator signed in by password and known to the desk, a slug
// refused, no desk remembered. `slug` and `email` keep clinics apart.
inline void expect_cloud_answers(testing::CloudProcess& cloud, const std::string& slug, const std::string& email) {
  auto health = cloud.send(testing::make("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");

  auto made = cloud.send(json_post("/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":")" + slug +
                                                             R"("},"admin":{"full_name":"A B","email":")" + email +
                                                             R"(","password":"long-enough"}})"));
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_NE(text_member(made.body, "access_token"), "<access_token missing>") << made.body;
  EXPECT_NE(text_member(made.body, "refresh_token"), "<refresh_token missing>") << made.body;

  auto granted = cloud.send(
      json_post("/auth/v1/token?grant_type=password", R"({"email":")" + email + R"(","password":"long-enough"})"));
  ASSERT_EQ(granted.status, 200) << granted.body;
  auto token = text_member(granted.body, "access_token");
  auto me = cloud.send(json_post("/api/v1/query", R"({"query":"me"})", token));
  EXPECT_EQ(me.status, 200) << me.body;

  auto bad_slug = cloud.send(json_post("/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":"-abc"},)"
                                                             R"("admin":{"full_name":"A B","email":"x)" +
                                                                 email + R"(","password":"long-enough"}})"));
  EXPECT_EQ(bad_slug.status, 422);
  EXPECT_EQ(text_member(bad_slug.body, "msg"), "Workspace ID can only contain lowercase letters, numbers, and hyphens.")
      << bad_slug.body;

  auto desk = cloud.send(json_post("/auth/v1/station/issue", "{}", token));
  EXPECT_EQ(desk.status, 404);
  EXPECT_EQ(text_member(desk.body, "error_code"), "not_found") << desk.body;
  EXPECT_EQ(text_member(desk.body, "msg"), "Desks are remembered by a workstation only");
}

class CloudProgram : public ::testing::Test {
 protected:
  // A cloud on `folder` (under the test's scratch folder); more of its
  // environment in `env`.
  std::unique_ptr<testing::CloudProcess> start(std::string folder = "cloud",
                                               std::vector<std::pair<std::string, std::string>> env = {},
                                               std::filesystem::path secrets = {}, std::string name = {}) {
    return std::make_unique<testing::CloudProcess>(testing::CloudOptions{
        .program = ZIZO_CLOUD_BIN,
        .data = root() / folder,
        .name = name.empty() ? folder : name,
        .secrets = std::move(secrets),
        .env = std::move(env),
    });
  }
  std::filesystem::path root() const { return temp_.path(); }

  // As root the database runs as the postgres account, which must reach the folder.
  testing::TempDir temp_{"zizo-cloud", 0755};
};

// Clouds over a database another server runs: the test program's cluster,
// named by OSTREL_CLOUD_DATABASE_URL, as a managed PostgreSQL would be. The
// test reads and writes that database as its superuser.
class SharedDatabase : public CloudProgram {
 protected:
  void SetUp() override {
    auto name = starts_migrated() ? testing::cloud_migrated_copy("cloud") : testing::cluster().create_database("cloud");
    ASSERT_TRUE(name.has_value()) << name.error();
    database_ = *name;
    if (starts_migrated()) {
      ASSERT_TRUE(load_secrets(root() / "secrets.json", true));
    }
  }

  // Whether the database is as a copy's first start left it, with the
  // secrets file every copy shares, rather than empty: the tests of what a
  // cloud does once it is up need not pay every first start again.
  virtual bool starts_migrated() const { return false; }

  // A copy of the cloud with a folder of its own, over the database, with
  // the secrets file every copy shares; more of its environment in `env`.
  std::unique_ptr<testing::CloudProcess> copy(std::string folder,
                                              std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("OSTREL_CLOUD_DATABASE_URL", testing::cluster().tcp_conninfo(database_));
    return start(std::move(folder), std::move(env), root() / "secrets.json");
  }

  // The database as a copy's start left it, and the secrets file every copy
  // shares: the next copy's start finds nothing to apply but what the test
  // changes by hand.
  // `conninfo`: another database than the test's.
  void migrate_as_a_copy_did(std::string conninfo = {}) {
    auto scripts = server::db::embedded_scripts();
    ASSERT_TRUE(scripts.has_value()) << scripts.error();
    scripts->workstation.reset();
    if (conninfo.empty()) conninfo = testing::cluster().conninfo(database_);
    auto admin = server::db::Pool::open(conninfo, {.max_connections = 2});
    ASSERT_TRUE(admin.has_value()) << admin.error().message;
    auto migrated = server::db::migrate(**admin, *scripts);
    ASSERT_TRUE(migrated) << migrated.error();
    ASSERT_TRUE(load_secrets(root() / "secrets.json", true));
  }

  // The first column of the first row; "<no row>" when there is none.
  std::string value(const std::string& sql) {
    auto result = run(sql);
    return result.rows() == 0 ? "<no row>" : std::string(result.row(0).text(0));
  }
  server::db::Result run(const std::string& sql) {
    if (!pool_) pool_ = server::db::Pool::open(testing::cluster().conninfo(database_)).value();
    auto lease = pool_->acquire().value();
    return lease->query(sql).value();
  }

  std::string database_;
  std::shared_ptr<server::db::Pool> pool_;
};

}  // namespace zizo::cloud::test
