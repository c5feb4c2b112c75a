#include "handlers.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/server/sync/rows.hpp"
#include "zizo/server/sync/statements.hpp"

namespace zizo::server::sync::cloud {
namespace {

// Paging by key in the key columns' own types, never by offset: the page
// starts in the primary key's (or the clinic's) index where the last ended.
// The first page has a statement of its own, so that no plan has to allow
// for a missing key.
std::string page_statement(const api::sync::SyncTable& table, const TableShape& shape, const RowWriter& writer,
                           bool after) {
  std::string key_list;
  std::string after_list;
  for (const auto& key : shape.keys) {
    if (!key_list.empty()) {
      key_list += ", ";
      after_list += ", ";
    }
    key_list += "t." + quoted_identifier(key.name);
    after_list += json_member_as("$2::jsonb", key);
  }
  std::string sql =
      "select " + writer.select_list() + " from " + std::string(table.name) + " t where " + clinic_match(table, "$1");
  if (after) sql += " and (" + key_list + ") > (" + after_list + ")";
  return sql + " order by " + key_list + " limit " + std::to_string(kSnapshotPage);
}

}  // namespace

Reply<api::sync::StoredSnapshot> snapshot(db::Tx& tx, const PairedWorkstation& workstation,
                                          const edge::WithQuery<>& request) {
  auto named = request.query.find("table");
  std::optional<api::sync::SyncTable> table;
  if (named != request.query.end()) table = api::sync::sync_table_by_name(named->second);
  std::optional<std::string> after;
  if (auto given = request.query.find("after"); given != request.query.end() && api::json::parse(given->second))
    after = given->second;
  bool not_a_key = request.query.contains("after") && !after;
  if (!table || not_a_key) {
    // Nothing to page: the position still comes first, as its failure would.
    auto bound = log_bound(tx);
    if (!bound) return std::unexpected(internal_error_from_text(bound.error()));
    if (named == request.query.end())
      return api::sync::StoredSnapshot{{}, std::nullopt, to_string(LogPosition{*bound, 0})};
    if (!table) return std::unexpected(sync_refusal(422, "Not a synced table"));
    return std::unexpected(sync_refusal(400, "Not a key"));
  }
  // The position and the table's shape in one round trip, the page and the
  // commit in a second.
  const std::string_view names[] = {table->name};
  auto first = tx.pipeline(log_bound_statement(), table_shapes_statement(names));
  if (!first) return std::unexpected(internal_error(first.error()));
  auto bound = read_log_bound((*first)[0]);
  if (!bound) return std::unexpected(internal_error_from_text(bound.error()));
  auto shapes = read_table_shapes((*first)[1], names);
  if (!shapes) return std::unexpected(internal_error_from_text(shapes.error()));
  api::sync::StoredSnapshot page{{}, std::nullopt, to_string(LogPosition{*bound, 0})};
  const auto& shape = shapes->begin()->second;
  RowWriter writer(shape);
  auto sql = page_statement(*table, shape, writer, after.has_value());
  auto rows = after ? tx.query_and_commit(sql, workstation.organization_id, db::jsonb(*after))
                    : tx.query_and_commit(sql, workstation.organization_id);
  if (!rows) return std::unexpected(internal_error(rows.error()));
  page.rows.reserve(rows->rows());
  for (auto row : *rows) page.rows.push_back(api::json::RawJson::from_compact(writer.json(row, 0)));
  if (page.rows.size() >= kSnapshotPage) {
    auto last = api::json::parse(page.rows.back().text());
    if (!last) return std::unexpected(internal_error_from_text("sync: a row that cannot be read"));
    page.after = key_of_row(shape.keys, *last);
  }
  return page;
}

SyncJob snapshot_job() { return sync_job(snapshot); }

}  // namespace zizo::server::sync::cloud
