#include "references.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/error.hpp"

#include <mutex>

namespace zizo::server::sync {
namespace {

// In one order whatever the catalogue's, so that a push of the same tables
// sends the same statements, prepared once on their connection.
constexpr std::string_view kReferences =
    "select r.table_name, f.column_name, f.fault"
    " from pg_catalog.unnest($1::text[]) with ordinality r(table_name, n)"
    " cross join lateral public.zizo_reference_faults(r.table_name, '$2::uuid') with ordinality f"
    " order by r.n, f.ordinality";

constexpr std::string_view kSchemaChanges = "select count(*) from public.zizo_schema_changes";

}  // namespace

std::expected<std::shared_ptr<const References>, ApplyError> pushed_tables_references(db::Tx& tx) {
  static std::mutex guard;
  static std::shared_ptr<const References> kept;
  static std::int64_t kept_at = -1;
  // Another copy's start may change the schema while this one serves: the
  // list is kept for as many schema changes as it was read under, each of
  // which commits with its record.
  auto changes = tx.exec(kSchemaChanges);
  if (!changes)
    return std::unexpected(ApplyError{sync_error(changes.error()), db::failed_for_the_moment(changes.error())});
  auto count = changes->rows() == 1 ? changes->row(0).int64(0).value_or(0) : 0;
  {
    std::lock_guard lock(guard);
    if (kept && kept_at == count) return kept;
  }
  std::vector<std::string> tables;
  for (const auto& table : api::sync::TABLES)
    if (!table.cloud_only) tables.emplace_back(table.name);
  auto rows = tx.query(kReferences, tables);
  if (!rows) return std::unexpected(ApplyError{sync_error(rows.error()), db::failed_for_the_moment(rows.error())});
  auto read = std::make_shared<References>();
  for (auto row : *rows)
    (*read)[std::string(row.text(0))].push_back({std::string(row.text(1)), std::string(row.text(2))});
  std::lock_guard lock(guard);
  kept = std::move(read);
  kept_at = count;
  return kept;
}

}  // namespace zizo::server::sync
