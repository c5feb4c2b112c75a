#include "zizo/server/sync/apply.hpp"

#include "money_figures.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kSettings =
    "select set_config('role', 'service_role', true), set_config('session_replication_role', 'replica', true), "
    "set_config('zizo.origin', $1, true)";

bool deleted(const api::sync::Change& change) { return !change.row || change.row->is_null(); }

ApplyError failed(const db::DbError& error) { return {sync_error(error), db::failed_for_the_moment(error)}; }

// The upsert of one table: every received row in one statement, the rows
// read into the table's row type from their JSON text in one pass (json's
// reader neither sorts keys nor builds a value first, as jsonb's does); an
// existing row is overwritten only when it is of the clinic.
std::expected<std::uint64_t, ApplyError> upsert(db::Tx& tx, const api::sync::SyncTable& table, const TableShape& shape,
                                                const std::vector<const api::json::Value*>& rows,
                                                const std::optional<std::string>& clinic) {
  std::unordered_set<std::string_view> carried;
  for (const auto* row : rows) {
    if (const auto* members = row->get_if<api::json::Object>())
      for (const auto& member : *members) carried.insert(member.key);
  }
  std::vector<std::string> present;
  std::vector<std::string> read;
  std::vector<std::string> sets;
  for (const auto& column : shape.columns) {
    if (column.generated || !carried.contains(column.name)) continue;
    auto quoted = quoted_identifier(column.name);
    present.push_back(quoted);
    read.push_back("r." + quoted);
    if (!shape.in_key(column.name)) sets.push_back(quoted + " = excluded." + quoted);
  }
  std::vector<std::string> keys;
  for (const auto& key : shape.keys) keys.push_back(quoted_identifier(key.name));
  std::string name(table.name);
  std::string action = sets.empty() ? "do nothing" : "do update set " + joined(sets, ", ");
  std::string filter = clinic && !sets.empty() ? " where " + clinic_match(table, "$2") : "";
  std::string sql = "insert into " + name + " as t (" + joined(present, ", ") + ") select " + joined(read, ", ") +
                    " from json_populate_recordset(null::" + name + ", $1) r on conflict (" + joined(keys, ", ") +
                    ") " + action + filter;
  auto written = tx.query(sql, db::json(json_array(rows)), clinic.value_or(""));
  if (!written) return std::unexpected(failed(written.error()));
  return static_cast<std::uint64_t>(written->affected());
}

std::expected<std::uint64_t, ApplyError> remove(db::Tx& tx, const api::sync::SyncTable& table, const TableShape& shape,
                                                const std::vector<const api::json::Value*>& gone,
                                                const std::optional<std::string>& clinic) {
  std::string sql =
      "delete from " + std::string(table.name) + " t using jsonb_array_elements($1) k where " + key_match(shape.keys);
  if (clinic) sql += " and " + clinic_match(table, "$2");
  auto removed = tx.query(sql, db::jsonb(json_array(gone)), clinic.value_or(""));
  if (!removed) return std::unexpected(failed(removed.error()));
  return static_cast<std::uint64_t>(removed->affected());
}

}  // namespace

std::expected<std::uint64_t, ApplyError> write_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                       const std::optional<std::string>& clinic) {
  std::vector<std::string_view> names;
  for (const auto& table : api::sync::TABLES) {
    if (std::any_of(changes.begin(), changes.end(), [&](const auto& change) { return change.table == table.name; }))
      names.push_back(table.name);
  }
  if (names.empty()) return 0;
  auto shapes = table_shapes(tx, names);
  if (!shapes) return std::unexpected(ApplyError{shapes.error()});
  return write_changes(tx, changes, clinic, *shapes);
}

std::expected<std::uint64_t, ApplyError> write_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                       const std::optional<std::string>& clinic,
                                                       const TableShapes& shapes) {
  auto figures = MoneyFigures::before_writes(tx, changes, clinic);
  if (!figures) return std::unexpected(std::move(figures.error()));
  std::uint64_t count = 0;
  for (const auto& table : api::sync::TABLES) {
    std::string_view name = table.name;
    std::vector<const api::json::Value*> rows;
    std::vector<const api::json::Value*> gone;
    for (const auto& change : changes) {
      if (change.table != name) continue;
      if (deleted(change))
        gone.push_back(&change.key);
      else
        rows.push_back(&*change.row);
    }
    if (rows.empty() && gone.empty()) continue;
    auto shape = shapes.find(std::string(name));
    if (shape == shapes.end()) return std::unexpected(ApplyError{"sync: no shape of " + std::string(name)});
    if (clinic) {
      for (const auto* row : rows) {
        if (!row_of_clinic(table.clinic_column, *row, *clinic))
          return std::unexpected(ApplyError{"sync: a " + std::string(name) + " row of another clinic"});
      }
    }
    if (!rows.empty()) {
      auto written = upsert(tx, table, shape->second, rows, clinic);
      if (!written) return std::unexpected(written.error());
      count += *written;
    }
    if (!gone.empty()) {
      auto removed = remove(tx, table, shape->second, gone, clinic);
      if (!removed) return std::unexpected(removed.error());
      count += *removed;
    }
  }
  if (auto followed = figures->follow(tx); !followed) return std::unexpected(std::move(followed.error()));
  return count;
}

std::expected<void, ApplyError> prepare_apply(db::Tx& tx, std::string_view origin) {
  if (auto set = tx.query(kSettings, origin); !set) return std::unexpected(failed(set.error()));
  return {};
}

std::expected<std::uint64_t, ApplyError> apply_pulled_changes(db::Tx& tx, std::span<const api::sync::Change> changes,
                                                              const std::optional<std::string>& clinic,
                                                              std::string_view origin) {
  if (auto ready = prepare_apply(tx, origin); !ready) return std::unexpected(std::move(ready.error()));
  return write_changes(tx, changes, clinic);
}

}  // namespace zizo::server::sync
