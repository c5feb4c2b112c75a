#include "zizo/server/db/migrate.hpp"

#include "zizo/embedded.hpp"
#include "zizo/server/db/start_wait.hpp"
#include "zizo/testing/earlier_schema.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/live_writes.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace zizo::server::db {
namespace {

using zizo::testing::cluster;

std::shared_ptr<Pool> fresh_database() {
  auto name = cluster().create_database("migrate");
  EXPECT_TRUE(name.has_value()) << name.error();
  auto pool = Pool::open(cluster().conninfo(*name), {.max_connections = 2});
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  return *pool;
}

bool table_exists(Pool& pool, std::string_view name) {
  auto lease = pool.acquire();
  auto rows = (*lease)->query("select to_regclass($1) is not null", name);
  return rows && rows->row(0).boolean(0).value_or(false);
}

// Scripts that leave a trace of each step; the schema is not idempotent, so a
// second run of it would fail.
Scripts traced_scripts() {
  return Scripts{
      .compat = "create table if not exists public.trace_compat (n int)",
      .schema = "create table public.organizations (id int primary key);\ncreate table public.trace_schema (n int);",
      .realtime = "create table if not exists public.trace_realtime (n int)",
      .sync = "create table if not exists public.trace_sync (n int)",
      .control = "create table if not exists public.trace_control (n int)",
      .sync_triggers = std::nullopt,
      .workstation = "create table if not exists public.trace_workstation (n int)",
      .rows = "insert into public.trace_control select 1 where not exists (select from public.trace_control)",
  };
}

TEST(Migrate, AppliesTheSchemaOnlyWhileOrganizationsIsMissing) {
  auto pool = fresh_database();
  {
    testing::LogCapture log;
    ASSERT_TRUE(migrate(*pool, traced_scripts()));
    for (auto label :
         {"compat.sql", "base schema", "realtime triggers", "sync.sql", "control.sql", "workstation.sql", "rows.sql"})
      EXPECT_EQ(log.count(std::string("start: ") + label + " took "), 1) << label;
    EXPECT_FALSE(log.has("sync triggers took"));
  }
  for (auto table :
       {"trace_compat", "trace_schema", "trace_realtime", "trace_sync", "trace_control", "trace_workstation"})
    EXPECT_TRUE(table_exists(*pool, table)) << table;

  // The same scripts again find the database as they left it: nothing is
  // applied but the rows every start puts back.
  ASSERT_TRUE((*pool->acquire())->exec_script("delete from public.trace_control"));
  testing::LogCapture again;
  auto second = migrate(*pool, traced_scripts());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(again.count("nothing applied"), 1);
  EXPECT_EQ(again.count(" took "), 1);
  EXPECT_EQ(again.count("start: rows.sql took "), 1);
  auto lease = pool->acquire();
  auto rows = (*lease)->query("select count(*) from public.trace_control");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->row(0).int64(0), 1);
}

// What differs from the last start's scripts and what they left makes a start
// apply every script again; only then.
TEST(Migrate, AStartAppliesTheScriptsAgainOnlyWhereSomethingDiffers) {
  struct Case {
    const char* name;
    void (*differ)(Scripts&, Connection&);
    bool applied;
  };
  const Case cases[] = {
      {"nothing differs", [](Scripts&, Connection&) {}, false},
      {"a script's text", [](Scripts& s, Connection&) { *s.sync += ";\nselect 1"; }, true},
      {"a script left out", [](Scripts& s, Connection&) { s.workstation.reset(); }, true},
      {"a new schema change",
       [](Scripts& s, Connection&) {
         s.changes.push_back({"0001-table.sql", "create table public.trace_change (n int)"});
       },
       true},
      {"a table dropped by hand",
       [](Scripts&, Connection& c) { ASSERT_TRUE(c.exec_script("drop table public.trace_sync")); }, true},
      {"a column added by hand",
       [](Scripts&, Connection& c) { ASSERT_TRUE(c.exec_script("alter table public.trace_control add column m int")); },
       true},
      {"a function added by hand",
       [](Scripts&, Connection& c) {
         ASSERT_TRUE(c.exec_script("create function public.trace_f() returns int language sql as 'select 1'"));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = fresh_database();
    ASSERT_TRUE(migrate(*pool, traced_scripts()));
    auto scripts = traced_scripts();
    c.differ(scripts, **pool->acquire());
    testing::LogCapture log;
    auto again = migrate(*pool, scripts);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(log.count("start: sync.sql took "), c.applied ? 1 : 0);
    EXPECT_EQ(log.count("nothing applied"), c.applied ? 0 : 1);
    EXPECT_TRUE(table_exists(*pool, "trace_sync"));
    // What was applied is recorded: the same start once more applies nothing.
    testing::LogCapture third;
    ASSERT_TRUE(migrate(*pool, scripts));
    EXPECT_EQ(third.count("nothing applied"), 1);
  }
}

// What a script makes beside its objects: a role of its own, made when
// missing (roles belong to the whole cluster), and rights, a membership and
// settings, each of which a start puts back when it is taken by hand.
constexpr std::string_view kTracedRights = R"sql(;
do $$
begin
  if not exists (select from pg_catalog.pg_roles where rolname = 'trace_member') then
    create role trace_member nologin noinherit;
  end if;
  if not exists (select from pg_catalog.pg_roles where rolname = 'trace_group') then
    create role trace_group nologin noinherit;
  end if;
  execute pg_catalog.format('alter database %I set search_path = public', pg_catalog.current_database());
end
$$;
grant trace_group to trace_member;
create schema if not exists trace;
grant usage on schema trace to trace_member;
grant select on public.trace_compat to trace_member;
create or replace function public.trace_f() returns int language sql as 'select 1';
revoke all on function public.trace_f() from public;
grant execute on function public.trace_f() to trace_member;
alter role trace_member set search_path = public;
grant set on parameter session_replication_role to trace_member
)sql";

TEST(Migrate, ARightOrRoleSettingTakenByHandIsPutBackByTheNextStart) {
  struct Case {
    const char* name;
    const char* taken;  // by hand
    const char* held;   // "t" while it holds
  };
  const Case cases[] = {
      {"a role's membership", "revoke trace_group from trace_member",
       "select pg_has_role('trace_member', 'trace_group', 'member')"},
      {"a schema's right", "revoke usage on schema trace from trace_member",
       "select has_schema_privilege('trace_member', 'trace', 'usage')"},
      {"a table's right", "revoke select on public.trace_compat from trace_member",
       "select has_table_privilege('trace_member', 'public.trace_compat', 'select')"},
      {"a function's right", "revoke execute on function public.trace_f() from trace_member",
       "select has_function_privilege('trace_member', 'public.trace_f()', 'execute')"},
      {"a role's setting", "alter role trace_member reset search_path",
       "select exists (select from pg_db_role_setting s where s.setrole = 'trace_member'::regrole)"},
      {"the database's setting",
       "do $$ begin execute format('alter database %I reset search_path', current_database()); end $$",
       "select exists (select from pg_db_role_setting s join pg_database d on d.oid = s.setdatabase"
       " where d.datname = current_database() and s.setrole = 0)"},
      {"a parameter's right", "revoke set on parameter session_replication_role from trace_member",
       "select has_parameter_privilege('trace_member', 'session_replication_role', 'set')"},
  };
  auto pool = fresh_database();
  auto scripts = traced_scripts();
  *scripts.compat += kTracedRights;
  ASSERT_TRUE(migrate(*pool, scripts));
  auto holds = [&](const char* sql) {
    auto rows = (*pool->acquire())->query(sql);
    return rows && rows->rows() == 1 && rows->row(0).boolean(0).value_or(false);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(holds(c.held));
    ASSERT_TRUE((*pool->acquire())->exec_script(c.taken));
    ASSERT_FALSE(holds(c.held));
    testing::LogCapture log;
    auto again = migrate(*pool, scripts);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(log.count("nothing applied"), 0);
    EXPECT_TRUE(holds(c.held));
  }
}

// A start that finds no record of what the scripts left (a new version's
// first start) applies them all beside live writes: where everything is
// already as the scripts would make it, they change nothing and take no lock
// that a write holds or waits for.
TEST(Migrate, ScriptsThatFindEverythingAsTheyWouldMakeItWaitForNoLiveWrite) {
  auto pool = fresh_database();
  ASSERT_TRUE(migrate(*pool));
  ASSERT_TRUE(testing::forget_applied_scripts(*pool));
  auto writes = testing::LiveWrites::hold(pool->conninfo(), testing::kEveryTable);
  ASSERT_TRUE(writes) << writes.error();
  testing::LogCapture log;
  auto start = std::async(std::launch::async, [&] { return migrate(*pool); });
  auto finished = start.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "the start waited for the writes' locks";
  writes->end();
  auto outcome = start.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(log.count("start: sync.sql took "), 1);
  EXPECT_EQ(log.count("failed for the moment"), 0) << log.text();
  EXPECT_EQ(log.count("in place apart"), 0) << log.text();
}

// A copy of the cloud starting beside another that serves requests: with
// nothing to apply it takes no lock those requests hold or wait for.
TEST(Migrate, AStartWithNothingToApplyWaitsForNoLock) {
  auto pool = fresh_database();
  ASSERT_TRUE(migrate(*pool));
  auto request = pool->acquire();
  ASSERT_TRUE(request);
  ASSERT_TRUE((*request)->exec_script("begin; lock table public.organizations, public.patients in access share mode"));
  auto start = std::async(std::launch::async, [&] { return migrate(*pool); });
  auto finished = start.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "the start waited for the request's locks";
  ASSERT_TRUE((*request)->exec_script("commit"));
  auto outcome = start.get();
  EXPECT_TRUE(outcome) << outcome.error();
}

// A script that did change needs a lock that live traffic holds: the start
// waits a moment, steps back so the traffic behind it goes on, and tries
// again until it gets the lock.
TEST(Migrate, AChangedScriptGivesWayToLiveTrafficAndTriesAgain) {
  auto pool = fresh_database();
  ASSERT_TRUE(migrate(*pool, traced_scripts()));
  auto holder = Connection::open(pool->conninfo());
  auto writer = Connection::open(pool->conninfo());
  ASSERT_TRUE(holder && writer);
  ASSERT_TRUE(holder->exec_script("begin; insert into public.trace_sync values (1)"));

  auto scripts = traced_scripts();
  *scripts.sync += ";\nalter table public.trace_sync add column if not exists m int";
  testing::LogCapture log;
  auto start = std::async(std::launch::async, [&] { return migrate(*pool, scripts); });
  ASSERT_TRUE(testing::eventually([&] { return log.count("sync.sql failed for the moment") >= 2; }));
  // Another request on the table is not queued behind the waiting start for longer than its short wait.
  auto write =
      std::async(std::launch::async, [&] { return writer->exec_script("insert into public.trace_sync values (2)"); });
  auto written = write.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(written) << "a write waited behind the start";
  EXPECT_EQ(start.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_TRUE(holder->exec_script("commit"));
  auto outcome = start.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(write.get());
  auto lease = pool->acquire();
  auto rows = (*lease)->query("select count(m) + count(*) from public.trace_sync");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->row(0).int64(0), 2);
}

// The sync log as a clinic's database holds it, large enough that building
// an index over it takes a while, with that index gone; the start puts it back.
constexpr std::string_view kLogIndex = "public.zizo_sync_log_org_pos";

void fill_the_sync_log_without_its_index(Pool& pool) {
  auto lease = pool.acquire();
  ASSERT_TRUE(lease);
  auto filled = (*lease)->exec_script(R"sql(
    insert into public.zizo_sync_log (organization_id, table_name, key, origin)
    select pg_catalog.gen_random_uuid(), 'patients', pg_catalog.jsonb_build_object('id', g), 'cloud'
      from pg_catalog.generate_series(1, 600000) g;
    drop index public.zizo_sync_log_org_pos;
    analyze public.zizo_sync_log)sql");
  ASSERT_TRUE(filled) << filled.error().message;
}

std::string index_state(Pool& pool, std::string_view index) {
  auto lease = pool.acquire();
  auto rows = (*lease)->query(
      "select case when i.indisvalid then 'valid' else 'invalid' end from pg_catalog.pg_index i"
      " where i.indexrelid = pg_catalog.to_regclass($1)",
      index);
  if (!rows) return rows.error().message;
  return rows->rows() == 1 ? std::string(rows->row(0).text(0)) : "missing";
}

// Clinic writes while a start runs, each a short transaction of its own that
// writes the sync log as a capture trigger does, with when it was sent and
// when its commit came back.
class LogWriters {
 public:
  struct Write {
    std::chrono::steady_clock::time_point sent, committed;
  };
  LogWriters(const std::string& conninfo, int writers) {
    for (int i = 0; i < writers; ++i)
      threads_.emplace_back([this, conninfo] {
        auto connection = Connection::open(conninfo);
        if (!connection) return;
        while (!stop_) {
          auto sent = std::chrono::steady_clock::now();
          auto written = connection->exec(
              "insert into public.zizo_sync_log (organization_id, table_name, key)"
              " values (pg_catalog.gen_random_uuid(), 'patients', '{\"id\": 0}')");
          if (!written) return;
          std::lock_guard hold(mutex_);
          writes_.push_back({sent, std::chrono::steady_clock::now()});
        }
      });
  }
  ~LogWriters() { stop(); }
  std::vector<Write> stop() {
    stop_ = true;
    for (auto& thread : threads_)
      if (thread.joinable()) thread.join();
    std::lock_guard hold(mutex_);
    return writes_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<Write> writes_;
  std::vector<std::thread> threads_;
};

// Whether an index is being built on the sync log, asked again and again
// until told to stop: each answer with the moments it was asked and answered,
// and whether the start said then that it builds one.
struct BuildSeen {
  std::chrono::steady_clock::time_point asked, answered;
  bool building = false;
  bool said = false;
};

std::vector<BuildSeen> watch_index_builds(Connection& connection, const std::atomic<bool>& stop) {
  std::vector<BuildSeen> seen;
  while (!stop) {
    auto asked = std::chrono::steady_clock::now();
    auto rows = connection.exec(
        "select exists (select from pg_catalog.pg_stat_progress_create_index p"
        " where p.relid = 'public.zizo_sync_log'::regclass)");
    if (!rows) break;
    const bool said = start_wait_now(std::chrono::seconds(0)) == StartWaitsFor::IndexBuild;
    seen.push_back({asked, std::chrono::steady_clock::now(), rows->row(0).boolean(0).value_or(false), said});
  }
  return seen;
}

// A start over a database in use that finds an index of a large table
// missing builds it without holding the table's writes: writes commit while
// the build is seen under way (asked and answered before a write was sent,
// and again after its commit came back), where a plain build holds every one
// of them until it ends.
TEST(Migrate, AnIndexMissingFromATableInUseIsBuiltWhileItsWritesGoOn) {
  auto pool = fresh_database();
  ASSERT_TRUE(migrate(*pool));
  ASSERT_NO_FATAL_FAILURE(fill_the_sync_log_without_its_index(*pool));

  auto watcher = Connection::open(pool->conninfo());
  ASSERT_TRUE(watcher);
  LogWriters writers(pool->conninfo(), 4);
  std::atomic<bool> done = false;
  auto watching = std::async(std::launch::async, [&] { return watch_index_builds(*watcher, done); });
  const auto began = std::chrono::steady_clock::now();
  auto outcome = migrate(*pool);
  const auto ended = std::chrono::steady_clock::now();
  done = true;
  auto seen = watching.get();
  auto writes = writers.stop();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(index_state(*pool, kLogIndex), "valid");

  auto building_between = [&](std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    bool before = false, after = false;
    for (const auto& s : seen) {
      before = before || (s.building && s.answered <= from);
      after = after || (s.building && s.asked >= to);
    }
    return before && after;
  };
  long during = 0;
  std::chrono::steady_clock::duration longest{};
  for (const auto& w : writes) {
    if (building_between(w.sent, w.committed)) ++during;
    if (w.sent >= began && w.committed <= ended) longest = std::max(longest, w.committed - w.sent);
  }
  std::cout << "[ index    ] the start took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended - began).count() << " ms; of "
            << writes.size() << " writes, " << during << " committed while the index was built; the longest took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
  EXPECT_TRUE(std::ranges::any_of(seen, &BuildSeen::building)) << "no build was seen";
  EXPECT_GT(during, 0) << "the build held the table's writes";
  EXPECT_TRUE(std::ranges::any_of(seen, [](const BuildSeen& s) { return s.building && s.said; }))
      << "the start did not say that it builds an index";
}

// A start killed while it built an index leaves it invalid (a concurrent
// build's first step makes it, its last marks it valid): the next start
// drops it and builds it again, though a start had recorded the database
// with that index in place and valid.
TEST(Migrate, AnIndexBuildKilledHalfwayIsMendedByTheNextStart) {
  auto pool = fresh_database();
  ASSERT_TRUE(migrate(*pool));
  ASSERT_TRUE((*pool->acquire())->exec_script("drop index public.zizo_sync_log_org_pos"));
  // A write the build waits for, so that it is cancelled halfway.
  auto writer = Connection::open(pool->conninfo());
  auto builder = Connection::open(pool->conninfo());
  ASSERT_TRUE(writer && builder);
  ASSERT_TRUE(writer->exec_script(
      "begin; insert into public.zizo_sync_log (table_name, key) values ('patients', '{\"id\": 0}')"));
  auto pid = builder->exec("select pg_catalog.pg_backend_pid()::text");
  ASSERT_TRUE(pid);
  const std::string builder_pid(pid->row(0).text(0));
  auto build = std::async(std::launch::async, [&] {
    return builder->exec_script(
        "create index concurrently zizo_sync_log_org_pos on public.zizo_sync_log (organization_id, tx, seq)");
  });
  auto canceller = Connection::open(pool->conninfo());
  ASSERT_TRUE(canceller);
  ASSERT_TRUE(testing::eventually([&] {
    auto waiting = canceller->query(
        "select exists (select from pg_catalog.pg_stat_progress_create_index p"
        " where p.pid = $1::int and p.phase like 'waiting%')",
        builder_pid);
    return waiting && waiting->row(0).boolean(0).value_or(false);
  }));
  ASSERT_TRUE(canceller->query("select pg_catalog.pg_cancel_backend($1::int)", builder_pid));
  EXPECT_FALSE(build.get()) << "the build was not cancelled";
  ASSERT_TRUE(writer->exec_script("commit"));
  ASSERT_EQ(index_state(*pool, kLogIndex), "invalid");

  auto again = migrate(*pool);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(index_state(*pool, kLogIndex), "valid");
}

std::vector<std::string> recorded_changes(Pool& pool) {
  auto lease = pool.acquire();
  auto rows = (*lease)->query("select name from public.zizo_schema_changes order by applied_at, name");
  std::vector<std::string> names;
  for (int i = 0; rows && i < rows->rows(); ++i) names.emplace_back(rows->row(i).text(0));
  return names;
}

// A database made by an earlier version has none of the later changes, one
// made now has all: each start applies what is missing, in name order, once.
TEST(Migrate, EachSchemaChangeIsAppliedOnceInNameOrder) {
  auto pool = fresh_database();
  auto scripts = traced_scripts();
  scripts.changes = {{"0001-table.sql", "create table public.trace_change (n int)"},
                     {"0002-column.sql", "alter table public.trace_change add column m int"}};
  ASSERT_TRUE(migrate(*pool, scripts));
  EXPECT_EQ(recorded_changes(*pool), (std::vector<std::string>{"0001-table.sql", "0002-column.sql"}));

  scripts.changes.push_back({"0003-row.sql", "insert into public.trace_change (n, m) values (1, 2)"});
  testing::LogCapture log;
  auto again = migrate(*pool, scripts);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(log.has("schema change 0001-table.sql took"));
  EXPECT_FALSE(log.has("schema change 0002-column.sql took"));
  EXPECT_EQ(log.count("start: schema change 0003-row.sql took "), 1);

  ASSERT_TRUE(migrate(*pool, scripts));
  auto lease = pool->acquire();
  auto rows = (*lease)->query("select count(*) from public.trace_change");
  EXPECT_EQ(rows->row(0).int64(0), 1);
}

// A later version migrated the database (it records a change these scripts
// do not hold), and this one runs beside it, a copy not yet replaced or put
// back by a rollback: its start applies none of its scripts, which would put
// back what the later version closed, and says so.
TEST(Migrate, AStartOverADatabaseALaterVersionMigratedAppliesNothing) {
  auto pool = fresh_database();
  auto scripts = traced_scripts();
  scripts.changes = {{"0001-table.sql", "create table public.trace_change (n int)"}};
  ASSERT_TRUE(migrate(*pool, scripts));
  ASSERT_TRUE((*pool->acquire())
                  ->exec_script("insert into public.zizo_schema_changes (name) values ('0002-later.sql');"
                                " drop table public.trace_sync; delete from public.trace_control"));
  {
    testing::LogCapture log;
    auto beside = migrate(*pool, scripts);
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(log.count("schema change(s) this version does not know, the last 0002-later.sql: a later version"
                        " migrated it, and this version applies none of its scripts"),
              1);
    EXPECT_EQ(log.count(" took "), 0);
  }
  EXPECT_FALSE(table_exists(*pool, "trace_sync"));
  auto rows = (*pool->acquire())->query("select count(*) from public.trace_control");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->row(0).int64(0), 0);

  // The later version's own start, whose scripts hold that change.
  scripts.changes.push_back({"0002-later.sql", "select 1"});
  ASSERT_TRUE(migrate(*pool, scripts));
  EXPECT_TRUE(table_exists(*pool, "trace_sync"));
}

// On a database in use, what a change hands apart is made after it commits,
// each in a transaction of its own, before the next change, which may count
// on it. What a start that ended first left of it is made by the next start
// before anything else, even one that finds nothing else to apply.
TEST(Migrate, WhatAChangeHandsApartIsMadeBeforeTheNextChangeEvenAfterAStartEnded) {
  auto pool = fresh_database();
  auto scripts = traced_scripts();
  auto embedded = embedded_scripts();
  ASSERT_TRUE(embedded) << embedded.error();
  scripts.put = embedded->put;
  ASSERT_TRUE(migrate(*pool, scripts));
  scripts.changes = {{"0001-hands-apart.sql",
                      "create table public.trace_change (n int);\n"
                      "select public.zizo_put_after('insert into public.trace_change values (1)');\n"
                      "select public.zizo_put_after('insert into public.trace_change values (2)');"},
                     {"0002-counts-on-it.sql",
                      "do $$ begin if (select count(*) from public.trace_change) <> 2 then raise 'not made apart';"
                      " end if; end $$"}};
  testing::LogCapture log;
  auto applied = migrate(*pool, scripts);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(log.count("start: schema change 0001-hands-apart.sql (insert into public.trace_change values"), 2);
  EXPECT_EQ(recorded_changes(*pool), (std::vector<std::string>{"0001-hands-apart.sql", "0002-counts-on-it.sql"}));

  // As a start that ended once a change committed leaves what it handed apart.
  auto lease = pool->acquire();
  ASSERT_TRUE(
      (*lease)->exec_script("insert into public.zizo_schema_changes_apart (name, place, change)"
                            " values ('0002-counts-on-it.sql', 1, 'insert into public.trace_change values (3)')"));
  ASSERT_TRUE(migrate(*pool, scripts));
  auto rows = (*lease)->query(
      "select (select count(*) from public.trace_change)::text || ' ' ||"
      " (select count(*) from public.zizo_schema_changes_apart)::text");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->row(0).text(0), "3 0");
}

TEST(Migrate, AFailingStepStopsTheRestWithItsLabel) {
  struct Case {
    const char* name;
    void (*break_it)(Scripts&);
    const char* error;
    const char* absent;  // a table of a later step, or of the failed schema
  };
  const Case cases[] = {
      {"sync", [](Scripts& s) { s.sync = "select 1/0"; }, "sync.sql: division by zero", "trace_control"},
      {"schema", [](Scripts& s) { s.schema = "create table public.organizations (id int);\nselect 1/0;"; },
       "base schema: division by zero", "organizations"},
      {"compat", [](Scripts& s) { s.compat = "select * from nowhere"; },
       "compat.sql: relation \"nowhere\" does not exist", "trace_schema"},
      // A change that fails leaves no part of itself, and no record that would skip it next time.
      {"change",
       [](Scripts& s) {
         s.changes = {{"0001-half.sql", "create table public.trace_half (n int); select 1/0"}};
       },
       "schema change 0001-half.sql: division by zero", "trace_half"},
      {"after a change",
       [](Scripts& s) {
         s.changes = {{"0001-bad.sql", "select 1/0"}};
       },
       "schema change 0001-bad.sql: division by zero", "trace_realtime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = fresh_database();
    auto scripts = traced_scripts();
    c.break_it(scripts);
    auto outcome = migrate(*pool, scripts);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_FALSE(table_exists(*pool, c.absent));
  }
}

// Whatever differs makes a start apply every script again over what they made.
TEST(Migrate, TheEmbeddedScriptsApplyTwice) {
  auto pool = fresh_database();
  auto first = migrate(*pool);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(testing::forget_applied_scripts(*pool));
  testing::LogCapture log;
  auto second = migrate(*pool);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(log.count("start: sync.sql took "), 1);
  // and leave the database as they found it: the next start has nothing to apply.
  testing::LogCapture third;
  ASSERT_TRUE(migrate(*pool));
  EXPECT_EQ(third.count("nothing applied"), 1);
}

// Every script ships with the program: one missing from the build fails
// start-up with its name instead of being passed over.
TEST(Migrate, AScriptMissingFromTheBuildIsNamed) {
  auto all = zizo::embedded::all();
  auto without = [&](auto drop) {
    std::vector<zizo::embedded::Entry> kept;
    for (const auto& entry : all)
      if (!drop(entry.name)) kept.push_back(entry);
    return scripts_from(kept);
  };
  auto complete = without([](std::string_view) { return false; });
  ASSERT_TRUE(complete) << complete.error();
  EXPECT_TRUE(complete->put && complete->compat && complete->schema && complete->realtime && complete->sync &&
              complete->control && complete->sync_triggers && complete->workstation && complete->references &&
              complete->rows);

  struct Case {
    std::string_view missing;
    std::string_view error;
  };
  constexpr Case kCases[] = {
      {"sql/put.sql", "sql/put.sql is missing from this build"},
      {"sql/compat.sql", "sql/compat.sql is missing from this build"},
      {"sql/control.sql", "sql/control.sql is missing from this build"},
      {"sql/workstation.sql", "sql/workstation.sql is missing from this build"},
      {"sql/references.sql", "sql/references.sql is missing from this build"},
      {"sql/rows.sql", "sql/rows.sql is missing from this build"},
      {"sql/schema/", "sql/schema/*.sql is missing from this build"},
  };
  for (const auto& c : kCases) {
    auto scripts = without([&](std::string_view name) { return name.starts_with(c.missing); });
    ASSERT_FALSE(scripts) << c.missing;
    EXPECT_EQ(scripts.error(), c.error);
  }
}

}  // namespace
}  // namespace zizo::server::db
