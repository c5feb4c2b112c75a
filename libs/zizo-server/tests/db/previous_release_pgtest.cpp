// This version's database keeps the previous release working over it: that
// release's cloud copies run beside this one's while they are replaced one by
// one and after a rollback, and its PCs push to this cloud for days. What it
// reads and calls is taken from its commit (tests/support/data/
// previous-release.txt, scripts/previous-release); its own database is made
// here with its own every-start scripts and the schema changes it knew.

#include "zizo/server/db/connection.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/previous_release.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zizo::server::db {
namespace {

using testing::cluster;
using testing::previous_release;

struct Database {
  std::string name;
  std::shared_ptr<Pool> pool;
};

std::expected<Database, std::string> database(std::string_view prefix) {
  auto name = cluster().create_database(prefix);
  if (!name) return std::unexpected(name.error());
  auto pool = Pool::open(cluster().conninfo(*name), {.max_connections = 2});
  if (!pool) return std::unexpected(pool.error().text());
  return Database{*name, *pool};
}

// Every object of ours a program may name, one line each: functions with
// their arguments and what they give (a function giving a table, column by
// column: a reader names the columns it reads), relations, columns with
// their types, types and the labels of each enum. The extensions' own are
// theirs to keep.
constexpr std::string_view kNamed = R"sql(
with schemas as (
  select n.oid, n.nspname from pg_catalog.pg_namespace n where n.nspname in ('public', 'auth', 'storage')
), ours as (
  select p.oid, s.nspname, p.proname, p.proretset, p.prorettype,
         pg_catalog.pg_get_function_identity_arguments(p.oid) as args
    from pg_catalog.pg_proc p join schemas s on s.oid = p.pronamespace
   where not exists (select from pg_catalog.pg_depend d
                      where d.classid = 'pg_catalog.pg_proc'::regclass and d.objid = p.oid and d.deptype = 'e')
)
select pg_catalog.format('function %I.%I(%s)', o.nspname, o.proname, o.args) from ours o
union all
select pg_catalog.format('function %I.%I(%s) gives %s %s', o.nspname, o.proname, o.args,
                         coalesce(a.name, ''), pg_catalog.format_type(a.type, null))
  from ours o
  cross join lateral (select u.name, u.type
                        from pg_catalog.pg_proc p
                       cross join lateral unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]),
                                                            coalesce(p.proargmodes,
                                                                     pg_catalog.array_fill('i'::"char",
                                                                       array[p.pronargs])),
                                                            coalesce(p.proargnames,
                                                                     pg_catalog.array_fill(''::text,
                                                                       array[p.pronargs]))) u(type, mode, name)
                       where p.oid = o.oid and u.mode in ('o', 't')
                      union all
                      select null, o.prorettype
                       where not exists (select from pg_catalog.pg_proc p
                                          where p.oid = o.oid and 't' = any (coalesce(p.proargmodes, '{}'))
                                             or p.oid = o.oid and 'o' = any (coalesce(p.proargmodes, '{}')))) a
union all
select pg_catalog.format('relation %I.%I %s', s.nspname, c.relname, c.relkind)
  from pg_catalog.pg_class c join schemas s on s.oid = c.relnamespace
 where c.relkind in ('r', 'p', 'v', 'm', 'S', 'f')
union all
select pg_catalog.format('column %I.%I.%I %s', s.nspname, c.relname, a.attname,
                         pg_catalog.format_type(a.atttypid, a.atttypmod))
  from pg_catalog.pg_attribute a
  join pg_catalog.pg_class c on c.oid = a.attrelid
  join schemas s on s.oid = c.relnamespace
 where c.relkind in ('r', 'p', 'v', 'm', 'f') and a.attnum > 0 and not a.attisdropped
union all
select pg_catalog.format('type %I.%I %s', s.nspname, t.typname, t.typtype)
  from pg_catalog.pg_type t join schemas s on s.oid = t.typnamespace
 where t.typtype in ('e', 'd') or t.typtype = 'c' and exists (select from pg_catalog.pg_class c
                                                               where c.oid = t.typrelid and c.relkind = 'c')
union all
select pg_catalog.format('label %I.%I %s', s.nspname, t.typname, e.enumlabel)
  from pg_catalog.pg_enum e
  join pg_catalog.pg_type t on t.oid = e.enumtypid
  join schemas s on s.oid = t.typnamespace
)sql";

std::set<std::string> named(Pool& pool) {
  std::set<std::string> lines;
  auto lease = pool.acquire();
  EXPECT_TRUE(lease) << lease.error().text();
  if (!lease) return lines;
  auto rows = (*lease)->exec(kNamed);
  EXPECT_TRUE(rows) << rows.error().text();
  if (!rows) return lines;
  for (int i = 0; i < rows->rows(); ++i) lines.emplace(rows->row(i).text(0));
  return lines;
}

// Whether the database takes `sql` as a statement: parsed and every name in
// it resolved, as its first use would, without running it.
std::optional<std::string> refusal(Connection& connection, const std::string& sql) {
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQprepare(connection.native(), "", sql.c_str(), 0, nullptr),
                                                       &PQclear);
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return std::nullopt;
  return std::string(PQresultErrorMessage(result.get()));
}

// The previous release's database and this version's, made once.
class PreviousRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(previous_release()) << previous_release().error();
    auto scripts = testing::previous_release_scripts();
    ASSERT_TRUE(scripts) << scripts.error();
    auto before = database("previous");
    ASSERT_TRUE(before) << before.error();
    auto made = migrate(*before->pool, *scripts);
    ASSERT_TRUE(made) << made.error();
    auto now = database("today");
    ASSERT_TRUE(now) << now.error();
    auto migrated = migrate(*now->pool);
    ASSERT_TRUE(migrated) << migrated.error();
    previous_ = new Database(std::move(*before));
    today_ = new Database(std::move(*now));
  }
  static void TearDownTestSuite() {
    delete previous_;
    delete today_;
  }
  void SetUp() override {
    if (!previous_ || !today_) GTEST_FAIL() << "the databases were not made";
  }

  static inline Database* previous_ = nullptr;
  static inline Database* today_ = nullptr;
};

// The checked-in file is what its commit gives: no name in it typed by hand,
// none left out.
TEST(PreviousReleaseFile, IsWhatTheScriptTakesFromItsCommit) {
  auto derived = testing::previous_release_derived_again();
  ASSERT_TRUE(derived) << derived.error();
  if (!*derived) GTEST_SKIP() << "this checkout holds no git history of the previous release";
  const auto& file = testing::previous_release_text();
  if (**derived == file) return;
  // The first line apart, so the output of a run elsewhere shows why.
  auto apart = std::ranges::mismatch(**derived, file).in1 - (*derived)->begin();
  auto line_of = [&](const std::string& text) {
    auto from = text.rfind('\n', apart == 0 ? 0 : apart - 1);
    from = from == std::string::npos || apart == 0 ? 0 : from + 1;
    return text.substr(from, text.find('\n', from) - from);
  };
  ADD_FAILURE() << "tests/support/data/previous-release.txt is not what scripts/previous-release gives: run it again\n"
                << "  the script: " << line_of(**derived) << "\n  the file:   " << line_of(file);
}

// Every statement the previous release sends that its own database takes,
// this version's takes: no function it calls, table, column or type it
// names is gone or takes other arguments.
TEST_F(PreviousRelease, EveryStatementItSendsIsTakenByThisVersionsDatabase) {
  auto before = Connection::open(cluster().conninfo(previous_->name));
  ASSERT_TRUE(before) << before.error().text();
  auto now = Connection::open(cluster().conninfo(today_->name));
  ASSERT_TRUE(now) << now.error().text();
  std::size_t taken = 0;
  for (const auto& statement : previous_release()->statements) {
    if (refusal(*before, statement.sql)) continue;  // a piece its code builds a statement from
    ++taken;
    if (auto refused = refusal(*now, statement.sql))
      ADD_FAILURE() << statement.place << ": " << *refused << statement.sql;
  }
  // Its intake, its pull, its desk: hundreds of whole statements.
  EXPECT_GT(taken, 200u);
}

TEST_F(PreviousRelease, EverythingItsDatabaseHeldIsThereAsItWas) {
  auto before = named(*previous_->pool);
  auto now = named(*today_->pool);
  ASSERT_GT(before.size(), 1000u);
  for (const auto& line : before)
    EXPECT_TRUE(now.contains(line)) << line << ": the previous release's database held it, this version's does not";
}

// A rollback: the previous release started again over this version's
// database applies its every-start scripts, as its start does when it finds
// them changed; then this version's next start puts back everything its own
// scripts make, as they made it.
TEST_F(PreviousRelease, ItsStartOverThisVersionsDatabaseSucceedsAndTheNextStartPutsBackWhatItChanged) {
  auto db = database("rollback");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(migrate(*db->pool));
  constexpr std::string_view kDefinitions = R"sql(
    select pg_catalog.md5(pg_catalog.string_agg(pg_catalog.pg_get_functiondef(p.oid), '' order by p.oid::regprocedure::text))
      from pg_catalog.pg_proc p
     where p.pronamespace = 'public'::regnamespace and p.prokind = 'f'
       and not exists (select from pg_catalog.pg_depend d
                        where d.classid = 'pg_catalog.pg_proc'::regclass and d.objid = p.oid and d.deptype = 'e'))sql";
  auto definitions = [&] {
    auto rows = (*db->pool->acquire())->exec(kDefinitions);
    return rows ? std::string(rows->row(0).text(0)) : rows.error().text();
  };
  auto ours = definitions();
  auto lines = named(*db->pool);

  auto started = testing::start_previous_release(*db->pool);
  ASSERT_TRUE(started) << started.error();
  EXPECT_NE(definitions(), ours) << "the previous release's scripts made nothing otherwise";

  auto again = migrate(*db->pool);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(definitions(), ours);
  EXPECT_EQ(named(*db->pool), lines);
}

}  // namespace
}  // namespace zizo::server::db
