#include "zizo/server/sync/apply.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kSettings =
    "select set_config('role', 'service_role', true), set_config('session_replication_role', 'replica', true), "
    "set_config('zizo.origin', $1, true)";

bool deleted(const api::sync::Change& change) { return !change.row || change.row->is_null(); }

// The upsert of one table: every received row in one statement; an existing
// row is overwritten only when it is of the clinic.
std::expected<std::uint64_t, std::string> upsert(db::Tx& tx, const api::sync::SyncTable& table,
                                                 const std::vector<std::string>& keys,
                                                 const std::vector<const api::json::Value*>& rows,
                                                 const std::optional<std::string>& clinic) {
  auto listed = table_columns(tx, table.name);
  if (!listed) return std::unexpected(listed.error());
  std::vector<std::string> present;
  std::vector<std::string> sets;
  for (const auto& column : *listed) {
    bool carried = std::any_of(rows.begin(), rows.end(), [&](const api::json::Value* r) {
      return r->get_if<api::json::Object>() != nullptr && r->find(column) != nullptr;
    });
    if (!carried) continue;
    present.push_back(quoted_identifier(column));
    if (std::find(keys.begin(), keys.end(), column) == keys.end())
      sets.push_back(quoted_identifier(column) + " = excluded." + quoted_identifier(column));
  }
  std::vector<std::string> quoted_keys;
  for (const auto& key : keys) quoted_keys.push_back(quoted_identifier(key));
  std::string cols = joined(present, ", ");
  std::string action = sets.empty() ? "do nothing" : "do update set " + joined(sets, ", ");
  std::string filter = clinic && !sets.empty() ? " where " + clinic_expression(table.clinic_column) + " = $2" : "";
  std::string sql = "insert into " + std::string(table.name) + " as t (" + cols + ") select " + cols +
                    " from jsonb_populate_recordset(null::" + std::string(table.name) + ", $1) on conflict (" +
                    joined(quoted_keys, ", ") + ") " + action + filter;
  auto written = tx.query(sql, db::jsonb(json_array(rows)), clinic.value_or(""));
  if (!written) return std::unexpected(sync_error(written.error()));
  return static_cast<std::uint64_t>(written->affected());
}

std::expected<std::uint64_t, std::string> remove(db::Tx& tx, const api::sync::SyncTable& table,
                                                 const std::vector<std::string>& keys,
                                                 const std::vector<const api::json::Value*>& gone,
                                                 const std::optional<std::string>& clinic) {
  std::string sql =
      "delete from " + std::string(table.name) + " t using jsonb_array_elements($1) k where " + key_match(keys);
  if (clinic) sql += " and " + clinic_expression(table.clinic_column) + " = $2";
  auto removed = tx.query(sql, db::jsonb(json_array(gone)), clinic.value_or(""));
  if (!removed) return std::unexpected(sync_error(removed.error()));
  return static_cast<std::uint64_t>(removed->affected());
}

}  // namespace

std::expected<std::uint64_t, std::string> apply_pulled_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                               const std::optional<std::string>& clinic,
                                                               std::string_view origin) {
  if (auto set = tx.query(kSettings, origin); !set) return std::unexpected(sync_error(set.error()));
  std::uint64_t count = 0;
  for (const auto& table : api::sync::TABLES) {
    std::vector<const api::json::Value*> rows;
    std::vector<const api::json::Value*> gone;
    for (const auto& change : changes) {
      if (change.table != table.name) continue;
      if (deleted(change))
        gone.push_back(&change.key);
      else
        rows.push_back(&*change.row);
    }
    if (rows.empty() && gone.empty()) continue;
    auto keys = primary_key_columns(tx, table.name);
    if (!keys) return std::unexpected(keys.error());
    if (clinic) {
      for (const auto* row : rows) {
        if (!row_of_clinic(table.clinic_column, *row, *clinic))
          return std::unexpected("sync: a " + std::string(table.name) + " row of another clinic");
      }
    }
    if (!rows.empty()) {
      auto written = upsert(tx, table, *keys, rows, clinic);
      if (!written) return std::unexpected(written.error());
      count += *written;
    }
    if (!gone.empty()) {
      auto removed = remove(tx, table, *keys, gone, clinic);
      if (!removed) return std::unexpected(removed.error());
      count += *removed;
    }
  }
  return count;
}

}  // namespace zizo::server::sync
