// Copies started together over one database, as a host's restart or a deploy
// of every copy starts them: each waits its turn for the start lock without
// holding what the other's start waits for, and says that it waits; a stop
// ends a start wherever it waits, and the next start mends what it left; a
// session lost (the database restarting, a session ended by hand), the
// lock's with it, is opened again and takes the lock again before the start
// goes on, so that one start at a time changes the database.

#include "cloud_fixture.hpp"

#include "zizo/server/db/connection.hpp"
#include "zizo/testing/eventually.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <regex>
#include <string>

namespace zizo::cloud::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// The lock a copy holds while it starts.
constexpr std::int64_t kStartLock = 0x7a697a6f6d6967;
constexpr std::string_view kWaitsForAnother = "starting: waiting for another copy to finish its start";

int lines_with(const std::string& log, std::string_view text) {
  int n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

class StartTogether : public SharedDatabase {
 protected:
  // The sync log of a clinic database in use, large enough that building an
  // index over it takes seconds, with that index gone, as a new version that
  // adds an index finds its table: a start builds it beside the writes.
  void fill_the_sync_log_without_its_index(int rows) {
    run("insert into public.zizo_sync_log (organization_id, table_name, key, origin)"
        " select pg_catalog.gen_random_uuid(), 'patients', pg_catalog.jsonb_build_object('id', g), 'cloud'"
        " from pg_catalog.generate_series(1, " +
        std::to_string(rows) + ") g");
    run("drop index public.zizo_sync_log_org_pos");
    run("analyze public.zizo_sync_log");
  }

  // An index is being built on the sync log, in the phase named (any when empty).
  bool building(std::string_view phase = "") {
    return value(
               "select exists (select from pg_catalog.pg_stat_progress_create_index p"
               " where p.relid = 'public.zizo_sync_log'::regclass and p.phase like '" +
               std::string(phase) + "%')") == "t";
  }

  // From here on, every statement that changes the schema notes whether its
  // session held the start lock (start_watch.ddl).
  void watch_the_schemas_changes() {
    run("create schema start_watch");
    run("create table start_watch.ddl (pid int not null, tag text not null, held boolean not null)");
    run(R"(create function start_watch.note() returns event_trigger language plpgsql security definer
           set search_path to pg_catalog as $$
           begin
             insert into start_watch.ddl (pid, tag, held)
             values (pg_backend_pid(), tg_tag,
                     exists (select from pg_locks l
                              where l.locktype = 'advisory' and l.pid = pg_backend_pid() and l.granted
                                and l.objsubid = 1 and ((l.classid::bigint << 32) | l.objid::bigint) = )" +
        std::to_string(kStartLock) + R"());
           end
           $$)");
    run("create event trigger start_watch on ddl_command_end execute function start_watch.note()");
  }

  std::string index_state() {
    return value(
        "select coalesce((select case when i.indisvalid then 'valid' else 'invalid' end from pg_catalog.pg_index i"
        " where i.indexrelid = pg_catalog.to_regclass('public.zizo_sync_log_org_pos')), 'missing')");
  }
};

// How long the start's build took, by its log.
std::chrono::milliseconds build_time(const std::string& log) {
  static const std::regex kTook(
      R"(\(create index concurrently if not exists zizo_sync_log_org_pos [^\n]*\) took (\d+) ms)");
  std::smatch found;
  if (!std::regex_search(log, found, kTook)) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(std::stoll(found[1]));
}

// Two copies, the second started while the first builds an index, which
// waits for a write under way as a build beside live writes does: the second
// waits for the first's start lock without a snapshot that the build would
// wait for in turn (PostgreSQL sees no deadlock there: both would wait for
// good), says so to its health check and once in its log, and both serve
// within seconds of the build's end.
TEST_F(StartTogether, TwoCopiesStartedTogetherOverAnIndexBuildBothServe) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  ASSERT_NO_FATAL_FAILURE(fill_the_sync_log_without_its_index(200000));
  auto writer = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(writer->exec_script(
      "begin; insert into public.zizo_sync_log (table_name, key) values ('patients', '{\"id\": 0}')"));

  auto one = copy("one");
  ASSERT_TRUE(testing::eventually([&] { return building() || one->process().wait(0ms); })) << one->process().errors();
  const auto began = Clock::now();
  auto two = copy("two");
  EXPECT_TRUE(two->starting_says(kWaitsForAnother, 20s)) << two->process().errors();
  const auto written = Clock::now();
  ASSERT_TRUE(writer->exec_script("commit"));
  ASSERT_TRUE(one->healthy(60s)) << one->process().errors();
  ASSERT_TRUE(two->healthy(60s)) << two->process().errors();
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - written);

  // The build's own work, once the write it waited for was done.
  const auto work =
      build_time(one->process().output()) - std::chrono::duration_cast<std::chrono::milliseconds>(written - began);
  std::cout << "[ start    ] the build's work took about " << work.count() << " ms; both copies served "
            << taken.count() << " ms after the write it waited for\n";
  EXPECT_LT(taken, work + 20s) << one->process().output();
  EXPECT_EQ(lines_with(two->process().output(), "start: the start lock has not come back after"), 1)
      << two->process().output();
  EXPECT_EQ(index_state(), "valid");
}

// A stop (SIGINT) while the start waits for another copy's start lock ends
// the copy within seconds, having changed nothing; a copy started once the
// lock is let go serves.
TEST_F(StartTogether, AStopEndsAStartThatWaitsForTheStartLock) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  auto holder = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(holder->query("select pg_advisory_lock($1)", kStartLock));

  auto waiting = copy("waiting");
  ASSERT_TRUE(waiting->starting_says(kWaitsForAnother, 30s)) << waiting->process().errors();
  waiting->process().interrupt();
  EXPECT_EQ(waiting->process().wait(5s), 0) << waiting->process().errors();

  ASSERT_TRUE(holder->query("select pg_advisory_unlock($1)", kStartLock));
  auto again = copy("again");
  EXPECT_TRUE(again->healthy(60s)) << again->process().errors();
}

// A stop (SIGTERM) while the start builds an index, which waits here for a
// write under way, cancels the build: the copy ends within seconds, the
// index left invalid, and the next start drops it and builds it again.
TEST_F(StartTogether, AStopEndsAStartThatBuildsAnIndexAndTheNextStartBuildsItAgain) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  run("drop index public.zizo_sync_log_org_pos");
  auto writer = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(writer->exec_script(
      "begin; insert into public.zizo_sync_log (table_name, key) values ('patients', '{\"id\": 0}')"));

  auto building_copy = copy("building");
  ASSERT_TRUE(testing::eventually([&] { return building("waiting") || building_copy->process().wait(0ms); }))
      << building_copy->process().errors();
  EXPECT_TRUE(building_copy->starting_says("starting: building an index", 30s)) << building_copy->process().errors();
  building_copy->process().signal(SIGTERM);
  EXPECT_EQ(building_copy->process().wait(5s), 0) << building_copy->process().errors();
  EXPECT_FALSE(building()) << "the build goes on without its copy";
  EXPECT_EQ(index_state(), "invalid");

  ASSERT_TRUE(writer->exec_script("commit"));
  auto again = copy("again");
  ASSERT_TRUE(again->healthy(60s)) << again->process().errors();
  EXPECT_EQ(index_state(), "valid");
  EXPECT_THAT(again->process().output(), HasSubstr("drops the invalid index"));
}

// A copy waiting for another's start lock while PostgreSQL restarts (a
// failover, a restart during a deploy) loses its connection: it connects
// again, as a start does for two minutes, takes the lock, which went with
// its holder's session, and serves.
TEST_F(StartTogether, ACopyWaitingForTheStartLockAcrossADatabaseRestartServes) {
  auto own = testing::PgCluster::start();
  ASSERT_TRUE(own) << own.error();
  auto database = (*own)->create_database("restart");
  ASSERT_TRUE(database) << database.error();
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did((*own)->conninfo(*database)));
  auto holder = server::db::Connection::open((*own)->conninfo(*database));
  ASSERT_TRUE(holder) << holder.error().message;
  ASSERT_TRUE(holder->query("select pg_advisory_lock($1)", kStartLock));

  auto waiting =
      start("waiting", {{"OSTREL_CLOUD_DATABASE_URL", (*own)->tcp_conninfo(*database)}}, root() / "secrets.json");
  ASSERT_TRUE(waiting->starting_says(kWaitsForAnother, 30s)) << waiting->process().errors();
  auto restarted = (*own)->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_TRUE(waiting->healthy(60s)) << waiting->process().errors();
}

// The session holding the start lock ended (pg_terminate_backend, as an
// operator or a watchdog ends one) while its copy builds an index, with a
// second copy waiting for the lock: the build ends with the session, the
// lock goes to whichever start asks first, and the other waits for it
// before it goes on. Every statement of either start that changed the
// schema ran in a session that held the lock, so never two starts at once;
// both serve, with the index valid, and no build met a deadlock.
TEST_F(StartTogether, TheStartLocksSessionEndedDuringABuildLeavesOneStartAtATime) {
  ASSERT_NO_FATAL_FAILURE(migrate_as_a_copy_did());
  ASSERT_NO_FATAL_FAILURE(fill_the_sync_log_without_its_index(20000));
  auto writer = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(writer) << writer.error().message;
  ASSERT_TRUE(writer->exec_script(
      "begin; insert into public.zizo_sync_log (table_name, key) values ('patients', '{\"id\": 0}')"));
  ASSERT_NO_FATAL_FAILURE(watch_the_schemas_changes());

  auto one = copy("one");
  ASSERT_TRUE(testing::eventually([&] { return building("waiting") || one->process().wait(0ms); }))
      << one->process().errors();
  auto two = copy("two");
  ASSERT_TRUE(two->starting_says(kWaitsForAnother, 30s)) << two->process().errors();
  EXPECT_EQ(value("select count(*) from (select pg_catalog.pg_terminate_backend(l.pid) from pg_catalog.pg_locks l"
                  " where l.locktype = 'advisory' and l.granted and l.objsubid = 1"
                  " and ((l.classid::bigint << 32) | l.objid::bigint) = " +
                  std::to_string(kStartLock) + ") ended"),
            "1");
  // Whichever took the lock, the other waits for it.
  EXPECT_TRUE(testing::eventually([&] {
    return one->starting_says(kWaitsForAnother, 100ms) || two->starting_says(kWaitsForAnother, 100ms);
  })) << one->process().errors()
      << two->process().errors();
  ASSERT_TRUE(writer->exec_script("commit"));
  ASSERT_TRUE(one->healthy(60s)) << one->process().errors();
  ASSERT_TRUE(two->healthy(60s)) << two->process().errors();

  std::cout << "[ start    ] "
            << value(
                   "select count(*) || ' statements changed the schema, from ' || count(distinct pid) ||"
                   " ' sessions' from start_watch.ddl")
            << "\n";
  EXPECT_EQ(value("select count(*) from start_watch.ddl where not held"), "0")
      << value("select string_agg(pid || ' ' || tag, ', ') from start_watch.ddl where not held");
  EXPECT_NE(value("select count(*) from start_watch.ddl where tag = 'CREATE INDEX'"), "0");
  EXPECT_EQ(index_state(), "valid");
  for (auto* copy : {one.get(), two.get()})
    EXPECT_THAT(copy->process().output(), ::testing::Not(HasSubstr("deadlock"))) << copy->process().output();
}

}  // namespace
}  // namespace zizo::cloud::test
