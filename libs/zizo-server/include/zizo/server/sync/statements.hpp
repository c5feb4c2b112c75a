#pragma once
// The pieces both sides of the sync build their statements from. Table names
// come from the fixed sync table list and are written as they stand; column
// names are quoted, and every value is bound. Keys and clinics are compared
// in their columns' own types, so the tables' indexes serve every lookup.

#include "zizo/api/json/value.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/transaction.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zizo::server::sync {

struct Column {
  std::string name;
  std::string type;             // as format_type writes it, usable in a cast
  std::uint32_t base_type = 0;  // the oid of its type, or of the type a domain is over
  bool generated = false;
};

// What the statements of one table are built from.
struct TableShape {
  std::vector<Column> columns;  // every column but the dropped ones, in table order
  std::vector<Column> keys;     // the primary key, in key order; none when it has none

  bool in_key(std::string_view column) const {
    return std::any_of(keys.begin(), keys.end(), [&](const Column& key) { return key.name == column; });
  }
};

// The shapes of the named tables, read in one round trip.
using TableShapes = std::unordered_map<std::string, TableShape>;
std::expected<TableShapes, std::string> table_shapes(db::Tx& tx, std::span<const std::string_view> tables);
// The same in two halves, for a caller that sends the statement along with
// others (Tx::pipeline) and reads its answer after.
db::Queued table_shapes_statement(std::span<const std::string_view> tables);
std::expected<TableShapes, std::string> read_table_shapes(const db::Result& rows,
                                                          std::span<const std::string_view> tables);

// The pieces with `separator` between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The values as one JSON array, for a statement that reads them as json or
// jsonb: each object's members in the order they came, as the database reads
// them by name.
std::string json_array(const std::vector<const api::json::Value*>& values);

// "name" with every double quote doubled.
std::string quoted_identifier(std::string_view column);

// 'text' with every single quote doubled, for a name the statement compares
// or writes as a value.
std::string quoted_literal(std::string_view text);

// The "id" of each change of the named tables, by table, as one JSON object
// ({"public.patients": [40000001], ...}); a deletion's from its key, where
// `with_deletions`. None when no change is of those tables.
std::optional<std::string> ids_by_table(std::span<const api::sync::Change> changes,
                                        std::span<const std::string_view> tables, bool with_deletions);

// The member `column` of the JSON value `json`, read as the column's type;
// null when the member is missing.
std::string json_member_as(std::string_view json, const Column& column);

// Each key column of `t` equal to the member of that name of the JSON object
// `k`, in the column's type. A missing member matches nothing.
std::string key_match(std::span<const Column> keys, std::string_view k = "k");

// Whether a row of the table aliased `t` belongs to the clinic bound as
// `param` (the clinic's id as text).
std::string clinic_match(const api::sync::SyncTable& table, std::string_view param);

// Whether the row `t` as the database stored it is not of the clinic bound
// as `param`, for a statement that has written it (its RETURNING): a
// member leaving the clinic, their profile's clinic null, is of none. The
// database's own reading of the row decides, never a reading of its JSON.
std::string of_another_clinic(const api::sync::SyncTable& table, std::string_view param);

// Whether a received row names a clinic at all: its clinic column a JSON
// string, or null in a member's profile (a member leaving the clinic). A
// user (clinic found through its profile) never does. Which clinic it names
// is of_another_clinic's to tell, once written.
bool names_a_clinic(const api::sync::SyncTable& table, const api::json::Value& row);

// The key of a row read as JSON: one member per key column.
api::json::Value key_of_row(std::span<const Column> keys, const api::json::Value& row);

// The database's message after the sync helpers' prefix.
std::string sync_error(const db::DbError& error);

}  // namespace zizo::server::sync
