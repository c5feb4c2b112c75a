#include "zizo/server/desk/row_insert.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/db/param.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zizo::server::desk {
namespace {

// Names written into the statement: nothing that could need quoting or escape it.
bool plain_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string column_list(const api::json::Value& row) {
  std::vector<std::string_view> names;
  if (const auto* members = row.get_if<api::json::Object>()) {
    for (const auto& member : *members)
      if (plain_name(member.key)) names.push_back(member.key);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string list;
  for (auto name : names) {
    if (!list.empty()) list += ", ";
    list += fmt::format("\"{}\"", name);
  }
  return list;
}

}  // namespace

std::expected<db::Result, db::DbError> insert_records_row(db::Tx& tx, std::string_view table,
                                                          const api::json::Value& row) {
  if (!plain_name(table)) return std::unexpected(db::DbError{"42602", fmt::format("invalid table name \"{}\"", table)});
  auto columns = column_list(row);
  auto statement = fmt::format(
      "insert into public.{0} ({1}) select {1} from jsonb_populate_record(null::public.{0}, $1)", table, columns);
  return tx.query(statement, db::jsonb(api::json::to_json(row)));
}

}  // namespace zizo::server::desk
