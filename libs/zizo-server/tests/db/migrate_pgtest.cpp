#include "zizo/server/db/migrate.hpp"

#include "zizo/embedded.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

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
  };
}

TEST(Migrate, AppliesTheSchemaOnlyWhileOrganizationsIsMissing) {
  auto pool = fresh_database();
  {
    testing::LogCapture log;
    ASSERT_TRUE(migrate(*pool, traced_scripts()));
    for (auto label : {"compat.sql", "base schema", "realtime triggers", "sync.sql", "control.sql", "workstation.sql"})
      EXPECT_EQ(log.count(std::string("start: ") + label + " took "), 1) << label;
    EXPECT_FALSE(log.has("sync triggers took"));
  }
  for (auto table :
       {"trace_compat", "trace_schema", "trace_realtime", "trace_sync", "trace_control", "trace_workstation"})
    EXPECT_TRUE(table_exists(*pool, table)) << table;

  testing::LogCapture again;
  auto second = migrate(*pool, traced_scripts());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(again.has("base schema took"));
  EXPECT_EQ(again.count("start: workstation.sql took "), 1);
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

TEST(Migrate, TheEmbeddedScriptsApplyTwice) {
  auto pool = fresh_database();
  auto first = migrate(*pool);
  ASSERT_TRUE(first) << first.error();
  auto second = migrate(*pool);
  ASSERT_TRUE(second) << second.error();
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
  EXPECT_TRUE(complete->compat && complete->schema && complete->realtime && complete->sync && complete->control &&
              complete->sync_triggers && complete->workstation);

  struct Case {
    std::string_view missing;
    std::string_view error;
  };
  constexpr Case kCases[] = {
      {"sql/compat.sql", "sql/compat.sql is missing from this build"},
      {"sql/control.sql", "sql/control.sql is missing from this build"},
      {"sql/workstation.sql", "sql/workstation.sql is missing from this build"},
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
