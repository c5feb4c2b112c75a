/*
 * Inserts JSON objects as table rows. The keys become the column list and the values travel as one
 * jsonb parameter, which Postgres converts to the table's own column types. Columns that no row
 * names are left out of the insert and so keep their defaults.
 */
#include "zizo/server/desk/row_insert.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/db/param.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace zizo::server::desk {
namespace {

// Names written into the statement: nothing that could need quoting or escape it.
bool plain_name(std::string_view name) {
  // The empty name needs its own test, since all_of is true for an empty range.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The union of the rows' keys, each once: rows with the keys b, a and a, c give "a", "b", "c". A
// key that is not a plain name, such as line2, is left out along with its value.
std::string column_list(std::span<const api::json::Value> rows) {
  std::vector<std::string_view> names;
  for (const auto& row : rows) {
    if (const auto* members = row.get_if<api::json::Object>()) {
      for (const auto& member : *members)
        if (plain_name(member.key)) names.push_back(member.key);
    }
  }
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string list;
  for (auto name : names) {
    if (!list.empty()) list += ", ";
    list += fmt::format("\"{}\"", name);
  }
  return list;
}

db::DbError invalid_table(std::string_view table) {
  return db::DbError{"42602", fmt::format("invalid table name \"{}\"", table)};
}

}  // namespace

std::expected<db::Result, db::DbError> insert_records_row(db::Tx& tx, std::string_view table,
                                                          const api::json::Value& row) {
  // The table's name becomes part of the statement's text and cannot be bound, so it is checked
  // before the formatting.
  if (!plain_name(table)) return std::unexpected(invalid_table(table));
  auto columns = column_list(std::span(&row, 1));
  auto statement = fmt::format(
      "insert into public.{0} ({1}) select {1} from jsonb_populate_record(null::public.{0}, $1)", table, columns);
  return tx.query(statement, db::jsonb(api::json::to_json(row)));
}

// All rows share one column list, so a row lacking a key that another row has gets an explicit
// null there, not the column's default.
std::expected<db::Result, db::DbError> insert_records_rows(db::Tx& tx, std::string_view table,
                                                           std::span<const api::json::Value> rows) {
  if (!plain_name(table)) return std::unexpected(invalid_table(table));
  auto columns = column_list(rows);
  auto statement = fmt::format(
      "insert into public.{0} ({1}) select {1} from jsonb_populate_recordset(null::public.{0}, $1)", table, columns);
  return tx.query(statement, db::jsonb(api::json::to_json(rows)));
}

}  // namespace zizo::server::desk
