#pragma once
// The system's SQL, embedded in the program, applied to a clinic database in
// its fixed order. The one copy used by the workstation's start-up, the cloud
// server and the tests that need a migrated database:
//
//   std::expected<void, std::string> db::migrate(zizo::server::db::Pool& admin);
//
// `admin` is a pool of superuser connections to the database. The scripts
// every start applies (all but the schema and its changes) are applied only
// when they, or what they made, differ from what the last start applied and
// left, each in a transaction of its own that gives way to live traffic
// (apply_at_start); they stay safe to apply again. They change only what
// differs from what they would make (sql/put.sql); on a database that was
// there before this start, and so may be serving another copy's requests,
// each change that locks a table the script did not make waits for a short
// transaction of its own after the script's, and an index it lacks is built
// concurrently, outside any transaction, beside the table's writes (one a
// killed start left invalid is dropped and built again). The rows the system's
// tables must hold (sql/rows.sql) are put back at every start, last. The
// clinic schema (sql/schema/*.sql, joined in name
// order and run as one transaction, so its files carry no BEGIN or COMMIT of
// their own) is applied only while public.organizations is missing. The
// schema stands as it was when it was first shipped: every later change to it
// is a file of sql/changes/ (NNNN-what-it-does.sql), applied once to every
// database, new or made by an earlier version, in name order, each in one
// transaction with its record in public.zizo_schema_changes. On a database in
// use, what a change hands apart (sql/put.sql: an index, a check to validate,
// stored rows to fill once a new trigger holds), which would otherwise hold a
// table it did not make while it works, is kept with that record
// (public.zizo_schema_changes_apart) and made after the change commits, each
// in a transaction of its own (an index concurrently), before the next change;
// a start that ends first makes the rest at the next one, before anything
// else. sql/indexes.sql's indexes are built beside the table's writes once the
// changes are in, after sql/amounts.sql has put the rules on every amount
// column (a new one included); last of them sql/references.sql puts the
// check of what a clinic's rows name on every table the list of references
// names, those the scripts made included. The roles made
// by sql/compat.sql belong to the whole cluster, so several databases of one
// cluster share them. Several programs that migrate one database take turns
// through `admin`: each hands a pool whose every connection holds their lock
// (zizo/cluster/open.hpp), so a step whose session was lost is tried again
// only on a connection that holds it again, and a change another's start
// recorded meanwhile is not applied twice. A
// database that records a schema change these scripts do not hold was
// migrated by a later version, beside which this one runs: nothing is
// applied to it, and the log says so. Blocking.

#include "zizo/embedded.hpp"
#include "zizo/server/db/pool.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::db {

// A change to the clinic schema, by its file's name without folder
// ("0001-what-it-does.sql").
struct SchemaChange {
  std::string name;
  std::string sql;
};

// The scripts in the order they are applied. A caller may leave one out
// (nullopt) to apply only part of the sequence; the program's own start-up
// applies them all.
struct Scripts {
  std::optional<std::string> put;            // "put.sql": sql/put.sql
  std::optional<std::string> compat;         // "compat.sql": sql/compat.sql
  std::optional<std::string> schema;         // "base schema": sql/schema/*.sql
  std::vector<SchemaChange> changes;         // "schema change {name}": sql/changes/*.sql, in name order
  std::optional<std::string> amounts;        // "amounts.sql": sql/amounts.sql
  std::optional<std::string> indexes;        // "indexes.sql": sql/indexes.sql
  std::optional<std::string> realtime;       // "realtime triggers": sql/realtime.sql
  std::optional<std::string> sync;           // "sync.sql": sql/sync.sql
  std::optional<std::string> control;        // "control.sql": sql/control.sql
  std::optional<std::string> sync_triggers;  // "sync triggers": built from the sync tables
  std::optional<std::string> workstation;    // "workstation.sql": sql/workstation.sql
  std::optional<std::string> references;     // "references.sql": sql/references.sql
  std::optional<std::string> rows;           // "rows.sql": sql/rows.sql, applied at every start
};

// The scripts found among `files` (embedded files, sorted by name). Every
// script ships with the program, so one missing is a broken build: the error
// names its file ("sql/control.sql is missing from this build").
std::expected<Scripts, std::string> scripts_from(std::span<const embedded::Entry> files);

// The scripts embedded in this program, as above.
std::expected<Scripts, std::string> embedded_scripts();

// Sends `sql` as one simple query on a connection of `pool` and logs
// "start: {label} took {ms} ms"; a failure reads "{label}: {database error}".
std::expected<void, std::string> run_step(Pool& pool, std::string_view label, std::string_view sql);

// The same as a start sends it: in one transaction that waits for a lock
// only briefly, tried again while it fails for the moment (retry_at_start).
std::expected<void, std::string> apply_at_start(Pool& pool, std::string_view label, std::string_view sql);

std::expected<void, std::string> migrate(Pool& admin, const Scripts& scripts);
std::expected<void, std::string> migrate(Pool& admin);

}  // namespace zizo::server::db
