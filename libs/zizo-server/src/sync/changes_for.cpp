#include "zizo/server/sync/log.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync {
namespace {

struct Fetched {
  std::string_view table;
  api::json::Value key;
  api::json::Value row;
};

}  // namespace

std::expected<std::vector<api::sync::Change>, std::string> changes_for(db::Tx& tx, std::span<const LogEntry> entries) {
  std::vector<Fetched> fetched;
  for (const auto& table : api::sync::TABLES) {
    std::string keys = "[";
    for (const auto& entry : entries) {
      if (entry.table_name != table.name) continue;
      if (keys.size() > 1) keys += ',';
      keys += api::json::to_json(entry.key);
    }
    if (keys.size() == 1) continue;
    keys += ']';
    auto columns = primary_key_columns(tx, table.name);
    if (!columns) return std::unexpected(columns.error());
    std::string sql = "select to_jsonb(t) from " + std::string(table.name) + " t join jsonb_array_elements($1) k on " +
                      key_match(*columns);
    auto rows = tx.query(sql, db::jsonb(std::move(keys)));
    if (!rows) return std::unexpected(sync_error(rows.error()));
    for (auto row : *rows) {
      auto value = api::json::parse(row.text(0));
      if (!value) return std::unexpected(std::string("sync: a row that cannot be read"));
      auto key = key_of_row(*columns, *value);
      fetched.push_back({table.name, std::move(key), std::move(*value)});
    }
  }
  std::vector<api::sync::Change> changes;
  changes.reserve(entries.size());
  for (const auto& entry : entries) {
    api::sync::Change change{entry.table_name, entry.key, std::nullopt};
    for (const auto& found : fetched) {
      if (found.table == entry.table_name && same_json(found.key, entry.key)) {
        change.row = found.row;
        break;
      }
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace zizo::server::sync
