#include "handlers.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync::cloud {
namespace {

// Key columns compared as text, as a row in key order: paging by key, never by offset.
std::string page_statement(const api::sync::SyncTable& table, const std::vector<std::string>& keys) {
  std::string key_list;
  std::string after_list;
  for (const auto& key : keys) {
    if (!key_list.empty()) {
      key_list += ", ";
      after_list += ", ";
    }
    key_list += "t." + quoted_identifier(key) + "::text";
    std::string literal;
    for (char c : key) literal += c == '\'' ? std::string("''") : std::string(1, c);
    after_list += "$2::jsonb ->> '" + literal + "'";
  }
  return "select to_jsonb(t) from " + std::string(table.name) + " t where " + clinic_expression(table.clinic_column) +
         " = $1 and ($2::jsonb is null or (" + key_list + ") > (" + after_list + ")) order by " + key_list + " limit " +
         std::to_string(kSnapshotPage);
}

}  // namespace

Reply<api::sync::Snapshot> snapshot(db::Tx& tx, const PairedWorkstation& workstation,
                                    const edge::WithQuery<>& request) {
  auto bound = log_bound(tx);
  if (!bound) return std::unexpected(internal_error_from_text(bound.error()));
  api::sync::Snapshot page{{}, std::nullopt, to_string(LogPosition{*bound, 0})};
  auto named = request.query.find("table");
  if (named == request.query.end()) return page;
  auto table = api::sync::sync_table_by_name(named->second);
  if (!table) return std::unexpected(HttpError(422, "ZIZO-SYNC-422", "Not a synced table"));
  db::Param after = db::null(db::Type::Jsonb);
  if (auto given = request.query.find("after"); given != request.query.end()) {
    if (!api::json::parse(given->second)) return std::unexpected(HttpError(400, "ZIZO-SYNC-400", "Not a key"));
    after = db::jsonb(given->second);
  }
  auto keys = primary_key_columns(tx, table->name);
  if (!keys) return std::unexpected(internal_error_from_text(keys.error()));
  auto rows = tx.query(page_statement(*table, *keys), workstation.organization_id, after);
  if (!rows) return std::unexpected(internal_error(rows.error()));
  for (auto row : *rows) {
    auto value = api::json::parse(row.text(0));
    if (!value) return std::unexpected(internal_error_from_text("sync: a row that cannot be read"));
    page.rows.push_back(std::move(*value));
  }
  if (page.rows.size() >= kSnapshotPage) page.after = key_of_row(*keys, page.rows.back());
  return page;
}

}  // namespace zizo::server::sync::cloud
