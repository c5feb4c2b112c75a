/*
 * Builds the pieces of SQL and JSON that the sync's statements are put together from. A table's
 * shape is read from the catalogue first; its columns and keys, with the types PostgreSQL spells
 * for them, then feed the casts and key comparisons. The SQL pieces call the synced table t, so a
 * statement using them must give it that alias. Names and literals are quoted here, while JSON
 * expressions and parameters such as $1 are pasted in as they stand.
 */
#include "zizo/server/sync/statements.hpp"

#include "zizo/api/json/write.hpp"

#include <algorithm>
#include <optional>

namespace zizo::server::sync {
namespace {

// Every table's columns with the position each holds in its primary key
// (none outside it), the tables taken by name as the sync list spells them.
constexpr std::string_view kShapes = R"sql(
  select t.name, a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod),
         coalesce(nullif(y.typbasetype, 0), a.atttypid)::bigint, a.attgenerated <> '',
         pg_catalog.array_position(i.indkey::int2[], a.attnum)
    from pg_catalog.unnest($1::text[]) t(name)
    join pg_catalog.pg_attribute a on a.attrelid = t.name::regclass and a.attnum > 0 and not a.attisdropped
    join pg_catalog.pg_type y on y.oid = a.atttypid
    left join pg_catalog.pg_index i on i.indrelid = a.attrelid and i.indisprimary
   order by t.name, a.attnum
)sql";

// The members' profiles: the one table whose rows may name no clinic.
constexpr std::string_view kMembers = "public.profiles";

std::string doubled(std::string_view text, char quote) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

}  // namespace

std::string sync_error(const db::DbError& error) { return "sync: " + error.message; }

db::Queued table_shapes_statement(std::span<const std::string_view> tables) {
  return db::queued(kShapes, std::vector<std::string>(tables.begin(), tables.end()));
}

// Columns keep the order of the rows, which is the table's own, while keys need the order of the
// primary key. So key columns are gathered with their positions and sorted at the end: a table
// declared (id, clinic_id) with the key (clinic_id, id) lists its columns the first way and its
// keys the second.
std::expected<TableShapes, std::string> read_table_shapes(const db::Result& rows,
                                                          std::span<const std::string_view> tables) {
  TableShapes shapes;
  // Each table asked for gets an entry, even when no row comes back for it.
  for (auto name : tables) shapes.try_emplace(std::string(name));
  std::unordered_map<std::string, std::vector<std::pair<std::int64_t, Column>>> keyed;
  for (auto row : rows) {
    std::string table(row.text(0));
    Column column{std::string(row.text(1)), std::string(row.text(2)),
                  static_cast<std::uint32_t>(row.int64(3).value_or(0)), row.boolean(4).value_or(false)};
    // A null position means the column is outside the primary key. The column is copied here
    // because the next line moves it away.
    if (auto position = row.int64(5)) keyed[table].emplace_back(*position, column);
    shapes[table].columns.push_back(std::move(column));
  }
  for (auto& [table, keys] : keyed) {
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& key : keys) shapes[table].keys.push_back(std::move(key.second));
  }
  return shapes;
}

std::expected<TableShapes, std::string> table_shapes(db::Tx& tx, std::span<const std::string_view> tables) {
  const db::Queued statement = table_shapes_statement(tables);
  auto rows = tx.exec(statement.sql, statement.params);
  if (!rows) return std::unexpected(sync_error(rows.error()));
  return read_table_shapes(*rows, tables);
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += separator;
    out += piece;
  }
  return out;
}

// The values are borrowed: each pointer must be non-null and outlive the call.
std::string json_array(const std::vector<const api::json::Value*>& values) {
  api::json::Writer out;
  out.begin_array();
  for (const auto* value : values) {
    // The writer would sort the members of a row by name, which no reader
    // here needs; values nested in a row are few.
    if (const auto* members = value->get_if<api::json::Object>()) {
      out.begin_object();
      for (const auto& member : *members) {
        out.key(member.key);
        out.value(member.value);
      }
      out.end_object();
    } else {
      out.value(*value);
    }
  }
  out.end_array();
  return out.take();
}

std::string quoted_identifier(std::string_view column) { return "\"" + doubled(column, '"') + "\""; }

std::string quoted_literal(std::string_view text) { return "'" + doubled(text, '\'') + "'"; }

// Gives one object with an array of ids under each table, such as {"public.visits":["a","b"]}, in
// the order of `tables`. A table without ids is left out, an id changed twice appears twice, and
// when no id is found at all the answer is none rather than an empty object.
std::optional<std::string> ids_by_table(std::span<const api::sync::Change> changes,
                                        std::span<const std::string_view> tables, bool with_deletions) {
  api::json::Writer out;
  bool any = false;
  for (auto table : tables) {
    std::vector<const api::json::Value*> ids;
    for (const auto& change : changes) {
      if (change.table != table) continue;
      // A change without a row, or with a null one, is a deletion: its id can only come from the
      // key.
      bool gone = !change.row || change.row->is_null();
      if (gone && !with_deletions) continue;
      const auto& named = gone ? change.key : *change.row;
      if (const auto* id = named.find("id"); id != nullptr && !id->is_null()) ids.push_back(id);
    }
    if (ids.empty()) continue;
    // The object is opened at the first id found, so the early return below leaves nothing half
    // written.
    if (!any) out.begin_object();
    any = true;
    out.key(table);
    out.begin_array();
    for (const auto* id : ids) out.value(*id);
    out.end_array();
  }
  if (!any) return std::nullopt;
  out.end_object();
  return out.take();
}

// For a uuid column id and the expression k this gives (k ->> 'id')::uuid. The ->> operator takes
// the member as text, and a missing or null member becomes an SQL null. The name is escaped as a
// literal here, not as an identifier.
std::string json_member_as(std::string_view json, const Column& column) {
  return "(" + std::string(json) + " ->> '" + doubled(column.name, '\'') + "')::" + column.type;
}

// A null key member makes its comparison null, so it matches no row. Without keys the result is
// empty text, which is no condition by itself.
std::string key_match(std::span<const Column> keys, std::string_view k) {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += " and ";
    out += "t." + quoted_identifier(key.name) + " = " + json_member_as(k, key);
  }
  return out;
}

std::string clinic_match(const api::sync::SyncTable& table, std::string_view param) {
  // Such a table has no clinic column of its own: its row's id is a profile's id, and the clinic
  // is found through that profile.
  if (table.clinic_column == api::sync::kProfileClinic)
    return "exists (select from public.profiles p where p.id = t.id and p.organization_id = " + std::string(param) +
           "::uuid)";
  // The clinic columns are uuids; compared as one, the column's indexes serve the filter.
  return "t." + quoted_identifier(table.clinic_column) + " = " + std::string(param) + "::uuid";
}

// A row whose clinic is null makes the match null, and "not null" is still null, which would let
// the row slip past a filter. The coalesce turns it into false, so a row of no clinic counts as
// another's, except among the profiles, where a null clinic is allowed.
std::string of_another_clinic(const api::sync::SyncTable& table, std::string_view param) {
  const std::string ours = "coalesce(" + clinic_match(table, param) + ", false)";
  if (table.name == kMembers)
    return "(t." + quoted_identifier(table.clinic_column) + " is not null and not " + ours + ")";
  return "not " + ours;
}

// Tells only whether the row carries a clinic, not whose it is: a string is accepted unread, and
// null counts for the profiles alone.
bool names_a_clinic(const api::sync::SyncTable& table, const api::json::Value& row) {
  if (table.clinic_column == api::sync::kProfileClinic) return false;
  const auto* member = row.find(table.clinic_column);
  if (member == nullptr) return false;
  return member->get_if<std::string>() != nullptr || (member->is_null() && table.name == kMembers);
}

// Members follow the order of the keys, and one the row lacks is written as null, so the key has
// the same members whatever the row holds.
api::json::Value key_of_row(std::span<const Column> keys, const api::json::Value& row) {
  api::json::Object key;
  for (const auto& column : keys) {
    const auto* member = row.find(column.name);
    key.push_back({column.name, member != nullptr ? *member : api::json::Value(nullptr)});
  }
  return api::json::Value(std::move(key));
}

}  // namespace zizo::server::sync
