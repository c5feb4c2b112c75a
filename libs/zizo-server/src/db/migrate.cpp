#include "zizo/server/db/migrate.hpp"

#include "zizo/embedded.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/sync_triggers.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <chrono>

namespace zizo::server::db {
namespace {

constexpr std::string_view kLog = "zizo_workstation::db";
constexpr std::string_view kSchemaFolder = "sql/schema/";
constexpr std::string_view kChangesFolder = "sql/changes/";
constexpr std::string_view kProbe = "select to_regclass('public.organizations') is null";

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

struct AppliedChange {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(AppliedChange, (), (name))

std::expected<std::vector<AppliedChange>, std::string> applied_changes(Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  if (auto made = (*lease)->exec(kChangesTable); !made) return std::unexpected(made.error().text());
  auto rows = (*lease)->exec("select name from public.zizo_schema_changes");
  if (!rows) return std::unexpected(rows.error().text());
  auto applied = rows->as<AppliedChange>();
  if (!applied) return std::unexpected(applied.error().text());
  return std::move(*applied);
}

// A change and its record commit together: one that fails leaves nothing
// behind and is tried again at the next start, before anything that follows it.
std::expected<void, std::string> apply_change(Pool& pool, const SchemaChange& change) {
  auto began = std::chrono::steady_clock::now();
  auto lease = pool.acquire();
  if (!lease) return std::unexpected("schema change " + change.name + ": " + lease.error().text());
  auto& connection = **lease;
  auto failed = [&](const DbError& error) -> std::expected<void, std::string> {
    (void)connection.exec_script("rollback");
    return std::unexpected("schema change " + change.name + ": " + error.text());
  };
  if (auto begun = connection.exec_script("begin"); !begun) return failed(begun.error());
  if (auto ran = connection.exec_script(change.sql); !ran) return failed(ran.error());
  if (auto recorded = connection.query("insert into public.zizo_schema_changes (name) values ($1)", change.name);
      !recorded)
    return failed(recorded.error());
  if (auto committed = connection.exec_script("commit;\nreset all;"); !committed) return failed(committed.error());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  log::info(kLog, "start: schema change {} took {} ms", change.name, ms);
  return {};
}

std::expected<void, std::string> apply_changes(Pool& pool, const std::vector<SchemaChange>& changes) {
  auto applied = applied_changes(pool);
  if (!applied) return std::unexpected("schema changes: " + applied.error());
  for (const auto& change : changes) {
    if (std::ranges::find(*applied, change.name, &AppliedChange::name) != applied->end()) continue;
    if (auto done = apply_change(pool, change); !done) return done;
  }
  return {};
}

// A script the caller left out is not part of this run.
std::expected<void, std::string> run_if_present(Pool& pool, std::string_view label,
                                                const std::optional<std::string>& sql) {
  if (!sql) return {};
  return run_step(pool, label, *sql);
}

std::expected<bool, std::string> schema_missing(Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  auto rows = (*lease)->exec(kProbe);
  if (!rows) return std::unexpected(rows.error().text());
  auto missing = rows->rows() == 1 ? rows->row(0).boolean(0) : std::nullopt;
  if (!missing) return std::unexpected("the schema probe gave no answer");
  return *missing;
}

}  // namespace

std::expected<Scripts, std::string> scripts_from(std::span<const embedded::Entry> files) {
  Scripts scripts{.sync_triggers = sync_trigger_sql()};
  const std::pair<std::optional<std::string> Scripts::*, std::string_view> kFiles[] = {
      {&Scripts::compat, "sql/compat.sql"},
      {&Scripts::realtime, "sql/realtime.sql"},
      {&Scripts::sync, "sql/sync.sql"},
      {&Scripts::control, "sql/control.sql"},
      {&Scripts::workstation, "sql/workstation.sql"},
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
  auto began = std::chrono::steady_clock::now();
  std::expected<void, std::string> outcome;
  if (auto lease = pool.acquire(); !lease) {
    outcome = std::unexpected(lease.error().text());
  } else if (auto ran = (*lease)->exec_script(sql); !ran) {
    outcome = std::unexpected(ran.error().text());
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  log::info(kLog, "start: {} took {} ms", label, ms);
  if (!outcome) return std::unexpected(std::string(label) + ": " + outcome.error());
  return {};
}

std::expected<void, std::string> migrate(Pool& admin, const Scripts& scripts) {
  if (auto done = run_if_present(admin, "compat.sql", scripts.compat); !done) return done;
  auto missing = schema_missing(admin);
  if (!missing) return std::unexpected(missing.error());
  if (*missing) {
    std::optional<std::string> wrapped;
    if (scripts.schema) wrapped = "begin;\n" + *scripts.schema + "\ncommit;\nreset all;";
    if (auto done = run_if_present(admin, "base schema", wrapped); !done) return done;
  }
  if (auto done = apply_changes(admin, scripts.changes); !done) return done;
  if (auto done = run_if_present(admin, "realtime triggers", scripts.realtime); !done) return done;
  if (auto done = run_if_present(admin, "sync.sql", scripts.sync); !done) return done;
  if (auto done = run_if_present(admin, "control.sql", scripts.control); !done) return done;
  if (auto done = run_if_present(admin, "sync triggers", scripts.sync_triggers); !done) return done;
  return run_if_present(admin, "workstation.sql", scripts.workstation);
}

std::expected<void, std::string> migrate(Pool& admin) {
  auto scripts = embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  return migrate(admin, *scripts);
}

}  // namespace zizo::server::db
