/*
 * Writes the rows that leave a clinic, which are recognised by a null in their table's clinic
 * column. leaves_clinic tells such a change from the others, and apply_departures takes a list of
 * changes, reads the shapes of their tables and has depart run one update per table. All of it
 * runs in the caller's transaction, and the first failure ends the work.
 */
#include "zizo/server/sync/departures.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>

namespace zizo::server::sync {
namespace {

namespace json = api::json;

bool has_row(const api::sync::Change& change) { return change.row && !change.row->is_null(); }

// A table whose rows name their clinic in a column of their own.
bool clinic_in_column(const api::sync::SyncTable& table) {
  // Leaving is written as a null in that column, so a table that reaches its clinic through a
  // profile, or whose own id is the clinic, is left out.
  return table.clinic_column != api::sync::kProfileClinic && table.clinic_column != "id";
}

// Updates existing rows only, matching each by its key and by the clinic it is leaving, and
// returns how many the database changed. A row that matches nothing is no error; it just isn't
// counted.
std::expected<std::uint64_t, ApplyError> depart(db::Tx& tx, const api::sync::SyncTable& table, const TableShape& shape,
                                                const std::vector<const json::Value*>& rows, std::string_view clinic) {
  std::vector<std::string> sets;
  std::vector<std::string> match;
  for (const auto& column : shape.columns) {
    // PostgreSQL refuses an assignment to a generated column.
    if (column.generated) continue;
    auto quoted = quoted_identifier(column.name);
    if (shape.in_key(column.name)) {
      match.push_back("t." + quoted + " = r." + quoted);
      continue;
    }
    bool carried =
        std::any_of(rows.begin(), rows.end(), [&](const json::Value* row) { return row->find(column.name); });
    // A column that no row carries stays out of the update, so its stored value is kept.
    if (carried) sets.push_back(quoted + " = r." + quoted);
  }
  // An empty list on either side would leave broken SQL, so it is refused before the query.
  if (match.empty() || sets.empty())
    return std::unexpected(ApplyError{"sync: " + std::string(table.name) + " rows cannot leave"});
  std::string name(table.name);
  // jsonb_populate_recordset gives the values the table's own column types, so the key comparisons
  // and assignments need no casts.
  std::string sql = "update " + name + " as t set " + joined(sets, ", ") +
                    " from jsonb_populate_recordset(null::" + name + ", $1) r where " + joined(match, " and ") +
                    " and " + clinic_match(table, "$2");
  auto written = tx.query(sql, db::jsonb(json_array(rows)), clinic);
  if (!written)
    return std::unexpected(ApplyError{sync_error(written.error()), db::failed_for_the_moment(written.error())});
  return static_cast<std::uint64_t>(written->affected());
}

}  // namespace

// The clinic column must be present and null: a row that merely omits it is not leaving.
bool leaves_clinic(const api::sync::Change& change) {
  auto table = api::sync::sync_table_by_name(change.table);
  if (!table || !clinic_in_column(*table) || !has_row(change) || !change.row->get_if<json::Object>()) return false;
  const auto* clinic = change.row->find(table->clinic_column);
  return clinic != nullptr && clinic->is_null();
}

std::expected<std::uint64_t, ApplyError> apply_departures(db::Tx& tx, std::span<const api::sync::Change> leaving,
                                                          std::string_view clinic) {
  // Collected first so that one call reads the shapes of all the tables involved.
  std::vector<std::string_view> names;
  for (const auto& table : api::sync::TABLES)
    if (std::any_of(leaving.begin(), leaving.end(), [&](const auto& change) { return change.table == table.name; }))
      names.push_back(table.name);
  if (names.empty()) return 0;
  auto shapes = table_shapes(tx, names);
  if (!shapes) return std::unexpected(ApplyError{shapes.error()});
  std::uint64_t count = 0;
  // Goes by the order of TABLES, not the order of the changes.
  for (const auto& table : api::sync::TABLES) {
    std::vector<const json::Value*> rows;
    for (const auto& change : leaving)
      if (change.table == table.name && has_row(change)) rows.push_back(&*change.row);
    if (rows.empty()) continue;
    auto written = depart(tx, table, shapes->at(std::string(table.name)), rows, clinic);
    if (!written) return std::unexpected(written.error());
    count += *written;
  }
  return count;
}

}  // namespace zizo::server::sync
