// Clouds over a database another server runs: the test program's cluster,
// named by OSTREL_CLOUD_DATABASE_URL, as a managed PostgreSQL would be.

#include "cloud_fixture.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/cloud/secrets.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/testing/earlier_schema.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/live_writes.hpp"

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
                                       R"({"refresh_token":")" + text_member(granted.body, "refresh_token") + R"("})"));
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  auto out = two->send(json_post("/auth/v1/logout", "", text_member(refreshed.body, "access_token")));
  EXPECT_EQ(out.status, 204) << out.body;

  // Signed out on the second, the session is gone on the first too.
  auto again = one->send(json_post("/auth/v1/token?grant_type=refresh_token",
                                   R"({"refresh_token":")" + text_member(refreshed.body, "refresh_token") + R"("})"));
  EXPECT_NE(again.status, 200) << again.body;
}

int count(const std::string& text, std::string_view line) {
  int n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// A cloud updated over the database an earlier version made: it takes the
// later changes under the lock that keeps its copies apart, once.
TEST_F(SharedDatabase, AnEarlierVersionsDatabaseTakesTheLaterChangesOnceUnderTheMigrationLock) {
  // The database and the secrets file an earlier cloud left.
  auto earlier = testing::earlier_scripts();
  ASSERT_TRUE(earlier.has_value()) << earlier.error();
  earlier->workstation.reset();
  auto admin = server::db::Pool::open(testing::cluster().conninfo(database_), {.max_connections = 2}).value();
  ASSERT_TRUE(testing::make_earlier_database(*admin, *earlier));
  ASSERT_TRUE(load_secrets(root() / "secrets.json", true));
  auto scripts = server::db::embedded_scripts();
  ASSERT_TRUE(scripts.has_value()) << scripts.error();

  // Another copy migrating: the lock every copy takes while it does.
  constexpr std::int64_t kMigrationLock = 0x7a697a6f6d6967;
  auto holder = admin->acquire().value();
  ASSERT_TRUE(holder->query("select pg_advisory_lock($1)", kMigrationLock));
  auto cloud = copy("one");
  ASSERT_TRUE(cloud->starting_says("starting: waiting for another copy to finish its start"))
      << cloud->process().errors();
  EXPECT_EQ(value("select to_regclass('public.zizo_schema_changes') is null"), "t") << "migrated without the lock";
  ASSERT_TRUE(holder->query("select pg_advisory_unlock($1)", kMigrationLock));
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
  EXPECT_EQ(value("select count(*) from public.zizo_schema_changes"), std::to_string(scripts->changes.size()));
  EXPECT_EQ(value("select to_regclass('public.portal_wrong_codes') is not null"), "t");
  // The indexes that came with the later changes, on tables that were there,
  // built beside their writes once the changes were in.
  for (std::string index : {"patients_portal_find_idx", "portal_otp_challenges_ip_idx", "billing_ledger_reversals"}) {
    EXPECT_EQ(value("select i.indisvalid from pg_catalog.pg_index i"
                    " where i.indexrelid = pg_catalog.to_regclass('public." +
                    index + "')"),
              "t")
        << index;
    EXPECT_EQ(count(cloud->process().output(), "start: indexes.sql (create index concurrently if not exists " + index),
              2)
        << index << ": said as begun and as done";
  }
  for (const auto& change : scripts->changes)
    EXPECT_EQ(
        count(cloud->process().output() + cloud->process().errors(), "start: schema change " + change.name + " took"),
        1)
        << change.name;
  cloud->process().interrupt();
  ASSERT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();

  auto recorded = value("select string_agg(name || applied_at, ',' order by name) from public.zizo_schema_changes");
  auto again = copy("two");
  ASSERT_TRUE(again->healthy()) << again->process().errors();
  EXPECT_EQ(count(again->process().output() + again->process().errors(), "start: schema change "), 0);
  EXPECT_EQ(value("select string_agg(name || applied_at, ',' order by name) from public.zizo_schema_changes"),
            recorded);
}

// A copy whose start finds one function's body changed puts it back with no
// lock that a live write to any table holds or waits for.
TEST_F(SharedDatabase, AStartThatPutsBackAFunctionBodyWaitsForNoLiveWrite) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  run("create or replace function public.update_updated_at_column() returns trigger language plpgsql"
      " set search_path to 'public' as $$ begin return new; end $$");
  auto writes = testing::LiveWrites::hold(testing::cluster().conninfo(database_), testing::kEveryTable);
  ASSERT_TRUE(writes) << writes.error();

  auto cloud = copy("one");
  ASSERT_TRUE(cloud->healthy(60s)) << cloud->process().errors();
  EXPECT_THAT(value("select prosrc from pg_catalog.pg_proc"
                    " where oid = 'public.update_updated_at_column()'::regprocedure"),
              ::testing::HasSubstr("pg_catalog.now()"));
  auto log = cloud->process().output() + cloud->process().errors();
  EXPECT_EQ(count(log, "start: sync.sql took "), 1) << log;
  EXPECT_EQ(count(log, "failed for the moment"), 0) << log;
  EXPECT_EQ(count(log, "in place apart"), 0) << log;
}

// A copy whose start needs a lock that live writes keep from it (a trigger
// dropped by hand, put back) keeps trying and says so, in its log and to its
// balancer's health check, while it holds nothing else that a write waits
// on; once the writes let go it serves.
TEST_F(SharedDatabase, AStartThatLosesToLiveWritesKeepsTryingAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  run("drop trigger sync_touch_updated_at on public.patients");
  auto writes =
      testing::LiveWrites::hold(testing::cluster().conninfo(database_), "c.oid = 'public.patients'::regclass");
  ASSERT_TRUE(writes) << writes.error();

  auto cloud = copy("one");
  ASSERT_TRUE(cloud->starting_says("giving way to live requests")) << cloud->process().errors();
  EXPECT_THAT(cloud->process().output(),
              ::testing::HasSubstr("sync.sql (drop trigger if exists sync_touch_updated_at on public.patients) failed "
                                   "for the moment (55P03"));
  auto other = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(other.has_value()) << other.error().message;
  ASSERT_TRUE(other->exec_script("set statement_timeout = '5s'"));
  auto written = other->exec("insert into public.organizations (name, slug) values ('Busy Lab', 'busy-lab')");
  EXPECT_TRUE(written) << "a write to another table waited on the start: " << written.error().message;

  writes->end();
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
  EXPECT_EQ(value("select tgenabled from pg_catalog.pg_trigger"
                  " where tgrelid = 'public.patients'::regclass and tgname = 'sync_touch_updated_at'"),
            "O");
}

// A role membership the scripts grant, taken by hand (every signed-in
// request then fails), is put back by the next copy's start.
TEST_F(SharedDatabase, ARoleMembershipTakenByHandIsPutBackByTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  // The roles belong to the whole cluster, which the test program's other tests share.
  struct Regrant {
    std::string conninfo;
    ~Regrant() {
      if (auto connection = server::db::Connection::open(conninfo))
        (void)connection->exec_script("grant authenticated to zizo_api");
    }
  } regrant{testing::cluster().conninfo(database_)};
  run("revoke authenticated from zizo_api");

  auto cloud = copy("one");
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();
  EXPECT_EQ(count(cloud->process().output(), "nothing applied"), 0);
  EXPECT_EQ(value("select pg_has_role('zizo_api', 'authenticated', 'member')"), "t");
  expect_cloud_answers(*cloud, "roles", "r@s.ng");
}

}  // namespace
}  // namespace zizo::cloud::test
