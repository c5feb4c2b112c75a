// The update route over a migrated database: the policy and testers as the
// control centre writes them, the manifest from a folder or an address.

#include "zizo/platform/files.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/updates/manifest.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/server_roles.hpp"

#include <gtest/gtest.h>

namespace zizo::server::updates {
namespace {

namespace sdb = server::db;

// The testers test spells out the same UUID in its insert; change both together, or the row no
// longer matches the id asked with.
constexpr std::string_view kTester = "0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12";
constexpr std::string_view kManifest =
    R"({"version":"0.1.9","url":"https://dl/x","sha256":"ab","signature":"cd","stage":"test"})";

class UpdateRoute : public ::testing::Test {
 protected:
  // ASSERT macros return, which a constructor cannot do, so a database or pool that fails to open
  // throws instead and the test body never runs.
  UpdateRoute() {
    auto made = testing::cloud_migrated_db("updates");
    if (!made) throw std::runtime_error(made.error());
    db_ = std::move(*made);
    // The route reads through the zizo_api login, not the admin pool sql() writes with, so a 200
    // also shows that this login can read the policy.
    auto api = sdb::Pool::open(testing::cluster().conninfo(db_.name) + " user=zizo_api", {.max_connections = 2});
    if (!api) throw std::runtime_error(api.error().message);
    auto state = std::make_shared<AppState>();
    state->pool = std::move(*api);
    state->runtime = &runtime_;
    testing::provide_cloud(*state);
    server_.emplace(runtime_, server::router(state));
    std::filesystem::create_directories(folder_.path());
    EXPECT_TRUE(platform::replace_file(folder_.path() / "workstation.json", kManifest));
  }

  // A failed ASSERT here returns from sql() only; the calling test is marked failed but goes on.
  void sql(std::string_view text) {
    auto lease = db_.admin->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->query(text)) << text;
  }
  int ask(std::string_view id) {
    auto request = testing::make("GET", "/updates/v1/workstation/x86_64/0.1.8?id=" + std::string(id));
    return server_->send(request).status;
  }

  testing::TempDir folder_{"zizo-releases"};
  // The initializer reads folder_, so this must stay declared after it.
  testing::ScopedEnv dir_{"ZIZO_RELEASES_DIR", folder_.path().string()};
  testing::ScopedEnv paused_{"UPDATES_PAUSED", nullptr};
  testing::MigratedDb db_;
  Runtime runtime_;
  // Filled in the constructor body, once the router's state is complete. Declared last so that it
  // is destroyed first, while the runtime it was given still exists.
  std::optional<testing::LoopbackServer> server_;
};

TEST_F(UpdateRoute, ATestReleaseGoesToTheTestersTableOnly) {
  EXPECT_EQ(ask(kTester), 204);
  sql("insert into public.zizo_release_testers (workstation_id, added_by) values "
      "('0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12', 'ops')");
  EXPECT_EQ(ask(kTester), 200);
  EXPECT_EQ(ask("another"), 204);
  sql("update public.zizo_release_policy set paused = true");
  EXPECT_EQ(ask(kTester), 204) << "a pause holds for testers too";
  // Lifting the pause in the same statement leaves roll_back, equal to the manifest's version, as
  // the only reason for the 204.
  sql("update public.zizo_release_policy set paused = false, roll_back = '0.1.9'");
  EXPECT_EQ(ask(kTester), 204) << "withdrawn";
}

TEST_F(UpdateRoute, APolicyThatCannotBeReadOffersNothing) {
  ASSERT_TRUE(platform::replace_file(folder_.path() / "workstation.json",
                                     R"({"version":"0.1.9","url":"u","sha256":"ab","signature":"cd"})"));
  // Without a stage in the manifest, an id that is no tester gets the release; this 200 shows that
  // the later 204 comes from the renamed table.
  EXPECT_EQ(ask("any"), 200);
  testing::LogCapture log;
  sql("alter table public.zizo_release_policy rename to zizo_release_policy_gone");
  EXPECT_EQ(ask("any"), 204);
  EXPECT_TRUE(log.has("release policy: ")) << log.text();
  sql("alter table public.zizo_release_policy_gone rename to zizo_release_policy");
}

TEST_F(UpdateRoute, AnAddressThatAnswers404IsHeldForFiveMinutes) {
  // Overrides the folder the fixture set, so that the address is used. The server already runs, so
  // the test relies on both variables being read after its start.
  testing::ScopedEnv no_dir("ZIZO_RELEASES_DIR", nullptr);
  testing::HttpFake host("GET", "/releases/workstation.json", 404, "");
  testing::ScopedEnv url("ZIZO_RELEASES_URL", host.url("/releases/workstation.json"));
  testing::LogCapture log;
  EXPECT_EQ(ask(kTester), 204);
  EXPECT_EQ(ask(kTester), 204);
  EXPECT_EQ(host.requests().size(), 1u) << "the empty result is held";
  EXPECT_FALSE(log.has("release record")) << log.text();
}

// A mounted route with nothing to offer answers 204, so 404 tells that the route is absent. The
// router is called directly, without a socket.
TEST(UpdateRouteMount, OnlyWhereTheProgramPublishesReleases) {
  auto state = std::make_shared<AppState>();
  testing::provide_workstation(*state);
  auto routes = server::router(state);
  auto answer = routes.handle(testing::make("GET", "/updates/v1/workstation/x86_64/0.1.8"));
  EXPECT_EQ(answer.status, 404);
}

}  // namespace
}  // namespace zizo::server::updates
