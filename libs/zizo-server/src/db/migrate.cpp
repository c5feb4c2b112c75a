#include "zizo/server/db/migrate.hpp"

#include "applied_scripts.hpp"
#include "zizo/embedded.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/start_retry.hpp"
#include "zizo/server/db/sync_triggers.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <type_traits>

namespace zizo::server::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "zizo_workstation::db";
constexpr std::string_view kSchemaFolder = "sql/schema/";
constexpr std::string_view kChangesFolder = "sql/changes/";
constexpr std::string_view kProbe = "select to_regclass('public.organizations') is null";

// Another copy of the cloud may be serving the database while this one
// starts. A lock its requests hold is waited for only this long: the start
// then rolls back, so that they never queue behind it (or deadlock with it),
// and tries again a moment later (retry_at_start).
constexpr std::string_view kStartTransaction = "begin;\nset local lock_timeout = '200ms';";

std::string missing_from_build(std::string_view file) { return std::string(file) + " is missing from this build"; }

std::expected<std::string, std::string> script(std::span<const embedded::Entry> files, std::string_view name) {
  for (const auto& entry : files)
    if (entry.name == name) return std::string(entry.bytes);
  return std::unexpected(missing_from_build(name));
}

// The schema files joined in name order (`files` are sorted by name).
std::expected<std::string, std::string> schema(std::span<const embedded::Entry> files) {
  std::optional<std::string> joined;
  for (const auto& entry : files) {
    if (!entry.name.starts_with(kSchemaFolder) || !entry.name.ends_with(".sql")) continue;
    if (joined) joined->push_back('\n');
    joined = joined.value_or("") + std::string(entry.bytes);
  }
  if (!joined) return std::unexpected(missing_from_build(std::string(kSchemaFolder) + "*.sql"));
  return *joined;
}

// The changes made to the schema since it was first shipped, in name order
// (`files` are sorted by name).
std::vector<SchemaChange> schema_changes(std::span<const embedded::Entry> files) {
  std::vector<SchemaChange> changes;
  for (const auto& entry : files)
    if (entry.name.starts_with(kChangesFolder) && entry.name.ends_with(".sql"))
      changes.push_back({std::string(entry.name.substr(kChangesFolder.size())), std::string(entry.bytes)});
  return changes;
}

constexpr std::string_view kChangesTable = R"sql(
create table if not exists public.zizo_schema_changes (
  name text primary key,
  applied_at timestamptz not null default now()
))sql";

// What a schema change handed apart (sql/put.sql), in the order it did: kept
// with the change's record, and each let go of as it is made, so that a start
// that ends before they are all made makes the rest at the next one, before
// anything else.
constexpr std::string_view kChangesApartTable = R"sql(
create table if not exists public.zizo_schema_changes_apart (
  name text not null,
  place bigint not null,
  change text not null,
  index text,
  primary key (name, place)
))sql";

constexpr std::string_view kChangesApartKept = R"sql(
insert into public.zizo_schema_changes_apart (name, place, change, index)
select $1, e.place, e.item ->> 'change', e.item ->> 'index'
  from pg_catalog.jsonb_array_elements(pg_catalog.current_setting('zizo.start_changes')::jsonb)
       with ordinality as e(item, place))sql";

constexpr std::string_view kChangesApartLeft = R"sql(
select name, place, change, index from public.zizo_schema_changes_apart order by name, place)sql";

constexpr std::string_view kChangeApartMade =
    "delete from public.zizo_schema_changes_apart where name = $1 and place = $2";

constexpr std::string_view kChangeRecorded = "select exists (select from public.zizo_schema_changes where name = $1)";

struct AppliedChange {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(AppliedChange, (), (name))

// A change a schema change handed apart, as kept until it is made.
struct KeptApart {
  std::string name;
  std::int64_t place = 0;
  std::string change;
  std::optional<std::string> index;
};
BOOST_DESCRIBE_STRUCT(KeptApart, (), (name, place, change, index))

// A change a script handed back to be made apart (sql/put.sql): one object's,
// as one or a few statements, or an index's build.
struct ChangeApart {
  std::string change;
  // The index `change` builds concurrently, outside any transaction, named in full.
  std::optional<std::string> index;
};
BOOST_DESCRIBE_STRUCT(ChangeApart, (), (change, index))

constexpr std::string_view kChangesApartAsked = "select pg_catalog.set_config('zizo.start_changes', '[]', true)";
constexpr std::string_view kChangesApart = R"sql(
select e.item ->> 'change' as change, e.item ->> 'index' as index
  from pg_catalog.jsonb_array_elements(pg_catalog.current_setting('zizo.start_changes')::jsonb)
       with ordinality as e(item, place)
 order by e.place)sql";

// What a concurrent build that was killed or failed leaves: the index, invalid.
constexpr std::string_view kInvalidIndex = R"sql(
select exists (select from pg_catalog.pg_index i
                where i.indexrelid = pg_catalog.to_regclass($1) and not i.indisvalid))sql";

template <class T>
using Attempt = std::expected<T, DbError>;

long long ms_since(Clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
}

// A connection of `pool` for a step of the start: one it opens waits for the
// database while it does (start_wait.hpp).
std::expected<Lease, DbError> acquire_at_start(Pool& pool, std::string_view label) {
  StartStep step(label, StartWaitsFor::Database);
  return pool.acquire();
}

// `work` on a connection of `pool`, in one transaction of its own.
template <class T, class Work>
Attempt<T> attempt(Pool& pool, std::string_view label, Work& work) {
  auto lease = acquire_at_start(pool, label);
  if (!lease) return std::unexpected(lease.error());
  auto& connection = **lease;
  CancelledAtStop cancelled(connection);
  auto failed = [&](DbError error) -> Attempt<T> {
    (void)connection.exec_script("rollback");
    return std::unexpected(std::move(error));
  };
  if (auto begun = connection.exec_script(kStartTransaction); !begun) return failed(begun.error());
  Attempt<T> done = work(connection);
  if (!done) return failed(done.error());
  if (auto committed = connection.exec_script("commit;\nreset all;"); !committed) return failed(committed.error());
  return done;
}

// `work` in one transaction, tried again while it fails for the moment (a
// lock live traffic holds, a deadlock, a lost connection, a database
// restarting); a failure reads "{label}: {database error}".
template <class T, class Work>
std::expected<T, std::string> in_transaction(Pool& pool, std::string_view label, Work work) {
  auto done = retry_at_start(label, [&] { return attempt<T>(pool, label, work); });
  if (!done) return std::unexpected(std::string(label) + ": " + done.error().text());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*done);
  }
}

// A script the caller left out is not part of this run.
std::expected<void, std::string> apply_if_present(Pool& pool, std::string_view label,
                                                  const std::optional<std::string>& sql) {
  if (!sql) return {};
  return apply_at_start(pool, label, *sql);
}

// How a change apart is named in the log: "{label} ({its first statement})",
// which names the object, on one line and cut short.
std::string change_label(std::string_view label, std::string_view change) {
  constexpr std::size_t kShown = 120;
  std::string first;
  for (char c : change.substr(0, change.find(';'))) {
    bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (space && (first.empty() || first.back() == ' ')) continue;
    first.push_back(space ? ' ' : c);
    if (first.size() == kShown) break;
  }
  while (!first.empty() && first.back() == ' ') first.pop_back();
  return std::string(label) + " (" + first + ")";
}

// An index on a table in use, built beside the table's writes: CONCURRENTLY,
// outside any transaction, so that it holds no lock a write waits on (a
// plain build holds every write to the table until it ends) and waits, as
// long as it takes, only for transactions that were under way before it
// (not the 200 ms of a change apart: one wait cut short would throw the
// build away). A build killed, cancelled at a stop or failed halfway leaves
// the index invalid, which "if not exists" would take for done: dropped
// first, as concurrently.
std::expected<void, std::string> build_index_apart(Pool& pool, const std::string& label, const ChangeApart& build) {
  auto began = Clock::now();
  log::info(kLog, "start: {} builds its index beside the writes to its table", label);
  auto built = retry_at_start(label, [&]() -> Attempt<void> {
    StartStep step(label, StartWaitsFor::IndexBuild);
    auto lease = acquire_at_start(pool, label);
    if (!lease) return std::unexpected(lease.error());
    auto& connection = **lease;
    CancelledAtStop cancelled(connection);
    auto leftover = connection.query(kInvalidIndex, *build.index);
    if (!leftover) return std::unexpected(leftover.error());
    if (leftover->rows() == 1 && leftover->row(0).boolean(0).value_or(false)) {
      log::warn(kLog, "start: {} drops the invalid index a build killed or failed halfway left", label);
      if (auto dropped = connection.exec_script("drop index concurrently if exists " + *build.index); !dropped)
        return dropped;
    }
    return connection.exec_script(build.change);
  });
  if (!built) return std::unexpected(label + ": " + built.error().text());
  log::info(kLog, "start: {} took {} ms", label, ms_since(began));
  return {};
}

// A script every start applies. With `apart`, what it changes on a table
// that was there before its transaction (sql/put.sql) is made after it
// commits, each change in a short transaction of its own that waits for its
// one table's lock only briefly, each index built concurrently: a database
// other copies serve gets its changes between their requests, and holds
// none of their tables for the length of a script or an index's build.
std::expected<void, std::string> apply_script(Pool& pool, std::string_view label, const std::optional<std::string>& sql,
                                              bool apart) {
  if (!sql) return {};
  auto began = Clock::now();
  auto changes = in_transaction<std::vector<ChangeApart>>(
      pool, label, [&](Connection& connection) -> Attempt<std::vector<ChangeApart>> {
        if (apart) {
          if (auto asked = connection.exec(kChangesApartAsked); !asked) return std::unexpected(asked.error());
        }
        if (auto ran = connection.exec_script(*sql); !ran) return std::unexpected(ran.error());
        if (!apart) return std::vector<ChangeApart>{};
        auto rows = connection.exec(kChangesApart);
        if (!rows) return std::unexpected(rows.error());
        return rows->as<ChangeApart>();
      });
  if (!changes) return std::unexpected(changes.error());
  log::info(kLog, "start: {} took {} ms", label, ms_since(began));
  if (changes->empty()) return {};
  auto apart_began = Clock::now();
  for (const auto& change : *changes) {
    auto done = change.index
                    ? build_index_apart(pool, change_label(label, change.change), change)
                    : in_transaction<void>(pool, change_label(label, change.change), [&](Connection& connection) {
                        return connection.exec_script(change.change);
                      });
    if (!done) return done;
  }
  log::info(kLog, "start: {} put {} of its objects in place apart in {} ms", label, changes->size(),
            ms_since(apart_began));
  return {};
}

std::expected<bool, std::string> schema_missing(Pool& pool) {
  return in_transaction<bool>(pool, "schema probe", [](Connection& connection) -> Attempt<bool> {
    auto rows = connection.exec(kProbe);
    if (!rows) return std::unexpected(rows.error());
    auto missing = rows->rows() == 1 ? rows->row(0).boolean(0) : std::nullopt;
    if (!missing) return std::unexpected(DbError{kBadResult, "the schema probe gave no answer"});
    return *missing;
  });
}

std::expected<std::vector<AppliedChange>, std::string> applied_changes(Pool& pool) {
  return in_transaction<std::vector<AppliedChange>>(
      pool, "schema changes", [](Connection& connection) -> Attempt<std::vector<AppliedChange>> {
        if (auto made = connection.exec(kChangesTable); !made) return std::unexpected(made.error());
        if (auto made = connection.exec(kChangesApartTable); !made) return std::unexpected(made.error());
        auto rows = connection.exec("select name from public.zizo_schema_changes");
        if (!rows) return std::unexpected(rows.error());
        return rows->as<AppliedChange>();
      });
}

// A change and its record commit together: one that fails leaves nothing
// behind and is tried again at the next start, before anything that follows it.
// One recorded already is left: its commit went through though its answer was
// lost, or another copy's start applied it while this one had lost the start
// lock and waited for it again. With `apart` (a database in use), what the
// change hands apart is kept with its record, for make_changes_apart.
std::expected<void, std::string> apply_change(Pool& pool, const SchemaChange& change, bool apart) {
  auto began = Clock::now();
  auto done = in_transaction<bool>(pool, "schema change " + change.name, [&](Connection& connection) -> Attempt<bool> {
    auto recorded = connection.query(kChangeRecorded, change.name);
    if (!recorded) return std::unexpected(recorded.error());
    if (recorded->rows() == 1 && recorded->row(0).boolean(0).value_or(false)) return false;
    if (apart) {
      if (auto asked = connection.exec(kChangesApartAsked); !asked) return std::unexpected(asked.error());
    }
    if (auto ran = connection.exec_script(change.sql); !ran) return std::unexpected(ran.error());
    if (auto recorded = connection.query("insert into public.zizo_schema_changes (name) values ($1)", change.name);
        !recorded)
      return std::unexpected(recorded.error());
    if (apart) {
      if (auto kept = connection.query(kChangesApartKept, change.name); !kept) return std::unexpected(kept.error());
    }
    return true;
  });
  if (!done) return std::unexpected(done.error());
  if (*done) {
    log::info(kLog, "start: schema change {} took {} ms", change.name, ms_since(began));
  } else {
    log::info(kLog, "start: schema change {} was applied already", change.name);
  }
  return {};
}

// What the changes handed apart, made in turn: each in a short transaction of
// its own that gives way to live traffic, and lets go of its record there,
// an index built concurrently (and its record let go of once built). A change
// hands apart what would otherwise hold a table that live requests write
// for longer than a moment: a check validated beside the writes, rows a new
// trigger fills from now on filled for the past once it holds.
std::expected<void, std::string> make_changes_apart(Pool& pool) {
  auto left = in_transaction<std::vector<KeptApart>>(pool, "schema changes apart",
                                                     [](Connection& connection) -> Attempt<std::vector<KeptApart>> {
                                                       auto rows = connection.exec(kChangesApartLeft);
                                                       if (!rows) return std::unexpected(rows.error());
                                                       return rows->as<KeptApart>();
                                                     });
  if (!left) return std::unexpected(left.error());
  for (const auto& kept : *left) {
    auto label = change_label("schema change " + kept.name, kept.change);
    auto let_go = [&](Connection& connection) -> Attempt<void> {
      if (auto made = connection.query(kChangeApartMade, kept.name, kept.place); !made)
        return std::unexpected(made.error());
      return {};
    };
    if (kept.index) {
      if (auto built = build_index_apart(pool, label, ChangeApart{kept.change, kept.index}); !built) return built;
      if (auto done = in_transaction<void>(pool, label, let_go); !done) return done;
      continue;
    }
    auto began = Clock::now();
    auto done = in_transaction<void>(pool, label, [&](Connection& connection) -> Attempt<void> {
      if (auto ran = connection.exec_script(kept.change); !ran) return ran;
      return let_go(connection);
    });
    if (!done) return done;
    log::info(kLog, "start: {} took {} ms", label, ms_since(began));
  }
  return {};
}

// The changes the database records that these scripts do not hold: a later
// version's, which migrated it after them. Read without making the record's
// table, which a database never migrated has not.
std::expected<std::vector<std::string>, std::string> unknown_changes(Pool& pool, const Scripts& scripts) {
  auto recorded = in_transaction<std::vector<AppliedChange>>(
      pool, "schema changes", [](Connection& connection) -> Attempt<std::vector<AppliedChange>> {
        auto kept = connection.exec("select to_regclass('public.zizo_schema_changes') is not null");
        if (!kept) return std::unexpected(kept.error());
        if (kept->rows() != 1 || !kept->row(0).boolean(0).value_or(false)) return std::vector<AppliedChange>{};
        auto rows = connection.exec("select name from public.zizo_schema_changes order by name");
        if (!rows) return std::unexpected(rows.error());
        return rows->as<AppliedChange>();
      });
  if (!recorded) return std::unexpected(recorded.error());
  std::vector<std::string> unknown;
  for (auto& change : *recorded)
    if (std::ranges::find(scripts.changes, change.name, &SchemaChange::name) == scripts.changes.end())
      unknown.push_back(std::move(change.name));
  return unknown;
}

std::vector<const SchemaChange*> pending(const std::vector<SchemaChange>& changes,
                                         const std::vector<AppliedChange>& applied) {
  std::vector<const SchemaChange*> left;
  for (const auto& change : changes)
    if (std::ranges::find(applied, change.name, &AppliedChange::name) == applied.end()) left.push_back(&change);
  return left;
}

// Whether the database is as these scripts left it at an earlier start:
// then a start applies nothing, and takes no lock that another copy's
// requests would wait on.
std::expected<bool, std::string> nothing_to_apply(Pool& pool, const Scripts& scripts, const std::string& digest) {
  auto same = in_transaction<bool>(pool, "start record",
                                   [&](Connection& connection) { return as_last_applied(connection, digest); });
  if (!same || !*same) return same;
  auto missing = schema_missing(pool);
  if (!missing) return std::unexpected(missing.error());
  if (*missing) return false;
  auto applied = applied_changes(pool);
  if (!applied) return std::unexpected(applied.error());
  if (!pending(scripts.changes, *applied).empty()) return false;
  auto left = in_transaction<bool>(pool, "schema changes apart", [](Connection& connection) -> Attempt<bool> {
    auto rows = connection.exec("select not exists (select from public.zizo_schema_changes_apart)");
    if (!rows) return std::unexpected(rows.error());
    return rows->rows() == 1 && rows->row(0).boolean(0).value_or(false);
  });
  return left;
}

std::expected<void, std::string> apply_all(Pool& admin, const Scripts& scripts, const std::string& digest) {
  // A database this start makes serves no one yet: its scripts change it
  // whole, in their own transactions.
  auto missing = schema_missing(admin);
  if (!missing) return std::unexpected(missing.error());
  const bool apart = !*missing;
  if (auto done = apply_script(admin, "put.sql", scripts.put, apart); !done) return done;
  if (auto done = apply_script(admin, "compat.sql", scripts.compat, apart); !done) return done;
  if (*missing && scripts.schema) {
    if (auto done = apply_at_start(admin, "base schema", *scripts.schema); !done) return done;
  }
  auto applied = applied_changes(admin);
  if (!applied) return std::unexpected(applied.error());
  // Each change's apart, before the next change: it may count on them.
  if (auto done = make_changes_apart(admin); !done) return done;
  for (const auto* change : pending(scripts.changes, *applied)) {
    if (auto done = apply_change(admin, *change, apart); !done) return done;
    if (auto done = make_changes_apart(admin); !done) return done;
  }
  const std::pair<std::string_view, const std::optional<std::string>*> kAfterTheSchema[] = {
      {"amounts.sql", &scripts.amounts},         {"indexes.sql", &scripts.indexes},
      {"realtime triggers", &scripts.realtime},  {"sync.sql", &scripts.sync},
      {"control.sql", &scripts.control},         {"sync triggers", &scripts.sync_triggers},
      {"workstation.sql", &scripts.workstation},
      {"references.sql", &scripts.references},
  };
  for (const auto& [label, sql] : kAfterTheSchema) {
    if (auto done = apply_script(admin, label, *sql, apart); !done) return done;
  }
  return in_transaction<void>(admin, "start record",
                              [&](Connection& connection) { return record_applied(connection, digest); });
}

}  // namespace

std::expected<Scripts, std::string> scripts_from(std::span<const embedded::Entry> files) {
  Scripts scripts{.sync_triggers = sync_trigger_sql()};
  const std::pair<std::optional<std::string> Scripts::*, std::string_view> kFiles[] = {
      {&Scripts::put, "sql/put.sql"},           {&Scripts::compat, "sql/compat.sql"},
      {&Scripts::amounts, "sql/amounts.sql"},   {&Scripts::indexes, "sql/indexes.sql"},
      {&Scripts::realtime, "sql/realtime.sql"}, {&Scripts::sync, "sql/sync.sql"},
      {&Scripts::control, "sql/control.sql"},   {&Scripts::workstation, "sql/workstation.sql"},
      {&Scripts::references, "sql/references.sql"},
      {&Scripts::rows, "sql/rows.sql"},
  };
  for (const auto& [member, name] : kFiles) {
    auto text = script(files, name);
    if (!text) return std::unexpected(text.error());
    scripts.*member = std::move(*text);
  }
  auto joined = schema(files);
  if (!joined) return std::unexpected(joined.error());
  scripts.schema = std::move(*joined);
  scripts.changes = schema_changes(files);
  return scripts;
}

std::expected<Scripts, std::string> embedded_scripts() { return scripts_from(zizo::embedded::all()); }

std::expected<void, std::string> run_step(Pool& pool, std::string_view label, std::string_view sql) {
  auto began = Clock::now();
  std::expected<void, std::string> outcome;
  if (auto lease = pool.acquire(); !lease) {
    outcome = std::unexpected(lease.error().text());
  } else if (auto ran = (*lease)->exec_script(sql); !ran) {
    outcome = std::unexpected(ran.error().text());
  }
  log::info(kLog, "start: {} took {} ms", label, ms_since(began));
  if (!outcome) return std::unexpected(std::string(label) + ": " + outcome.error());
  return {};
}

std::expected<void, std::string> apply_at_start(Pool& pool, std::string_view label, std::string_view sql) {
  auto began = Clock::now();
  auto done = in_transaction<void>(pool, label, [&](Connection& connection) { return connection.exec_script(sql); });
  if (done) log::info(kLog, "start: {} took {} ms", label, ms_since(began));
  return done;
}

std::expected<void, std::string> migrate(Pool& admin, const Scripts& scripts) {
  auto began = Clock::now();
  // A later version migrated the database, and this one runs beside it (a
  // copy not yet replaced, or put back by a rollback): what this version's
  // scripts make, a later one may have closed or made otherwise, and they
  // would put it back as they had it. The database is left as it is.
  auto unknown = unknown_changes(admin, scripts);
  if (!unknown) return std::unexpected(unknown.error());
  if (!unknown->empty()) {
    log::warn(kLog,
              "start: the database holds {} schema change(s) this version does not know, the last {}: a later "
              "version migrated it, and this version applies none of its scripts",
              unknown->size(), unknown->back());
    return {};
  }
  auto digest = every_start_digest(scripts);
  auto unchanged = nothing_to_apply(admin, scripts, digest);
  if (!unchanged) return std::unexpected(unchanged.error());
  if (*unchanged) {
    log::info(kLog, "start: the database is as these scripts left it ({} ms to tell); nothing applied",
              ms_since(began));
  } else if (auto applied = apply_all(admin, scripts, digest); !applied) {
    return applied;
  }
  return apply_if_present(admin, "rows.sql", scripts.rows);
}

std::expected<void, std::string> migrate(Pool& admin) {
  auto scripts = embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  return migrate(admin, *scripts);
}

}  // namespace zizo::server::db
