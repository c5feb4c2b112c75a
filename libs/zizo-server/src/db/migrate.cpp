#include "zizo/server/db/migrate.hpp"

#include "zizo/embedded.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/sync_triggers.hpp"

#include <chrono>

namespace zizo::server::db {
namespace {

constexpr std::string_view kLog = "zizo_workstation::db";
constexpr std::string_view kSchemaFolder = "sql/schema/";
constexpr std::string_view kProbe = "select to_regclass('public.organizations') is null";

std::optional<std::string> embedded(std::string_view name) {
  auto bytes = zizo::embedded::find(name);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

std::optional<std::string> embedded_schema() {
  std::optional<std::string> joined;
  for (const auto& entry : zizo::embedded::all()) {
    if (!entry.name.starts_with(kSchemaFolder) || !entry.name.ends_with(".sql")) continue;
    if (joined) joined->push_back('\n');
    joined = joined.value_or("") + std::string(entry.bytes);
  }
  return joined;
}

std::expected<void, std::string> run_if_present(Pool& pool, std::string_view label,
                                                const std::optional<std::string>& sql) {
  if (!sql) {
    log::debug(kLog, "start: {} is not in this build; skipped", label);
    return {};
  }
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

Scripts embedded_scripts() {
  return Scripts{
      .compat = embedded("sql/compat.sql"),
      .schema = embedded_schema(),
      .realtime = embedded("sql/realtime.sql"),
      .sync = embedded("sql/sync.sql"),
      .control = embedded("sql/control.sql"),
      .sync_triggers = sync_trigger_sql(),
      .workstation = embedded("sql/workstation.sql"),
  };
}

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
  if (auto done = run_if_present(admin, "realtime triggers", scripts.realtime); !done) return done;
  if (auto done = run_if_present(admin, "sync.sql", scripts.sync); !done) return done;
  if (auto done = run_if_present(admin, "control.sql", scripts.control); !done) return done;
  if (auto done = run_if_present(admin, "sync triggers", scripts.sync_triggers); !done) return done;
  return run_if_present(admin, "workstation.sql", scripts.workstation);
}

std::expected<void, std::string> migrate(Pool& admin) { return migrate(admin, embedded_scripts()); }

}  // namespace zizo::server::db
