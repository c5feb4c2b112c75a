#pragma once
// The pieces both sides of the sync build their statements from. Table names
// come from the fixed sync table list and are written as they stand; column
// names are quoted, and every value is bound.

#include "zizo/api/json/value.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::sync {

// The table's primary-key columns in key order; none when it has no key.
std::expected<std::vector<std::string>, std::string> primary_key_columns(db::Tx& tx, std::string_view table);

// The table's columns a row may carry, in table order: neither dropped nor
// generated.
std::expected<std::vector<std::string>, std::string> table_columns(db::Tx& tx, std::string_view table);

// The pieces with `separator` between them.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The values as one JSON array, for a statement that reads them as jsonb.
std::string json_array(const std::vector<const api::json::Value*>& values);

// "name" with every double quote doubled.
std::string quoted_identifier(std::string_view column);

// Each key column of `t`, as text, equal to the member of that name of `k`.
std::string key_match(const std::vector<std::string>& key_columns);

// The clinic of a row of the table aliased `t`, as text.
std::string clinic_expression(std::string_view clinic_column);

// Whether a received row names the clinic in its clinic column, as a string
// equal byte for byte. A user (clinic found through its profile) never does.
bool row_of_clinic(std::string_view clinic_column, const api::json::Value& row, std::string_view clinic);

// The key of a row read with to_jsonb: one member per key column.
api::json::Value key_of_row(const std::vector<std::string>& key_columns, const api::json::Value& row);

// JSON equality as the database's jsonb sees it: objects equal whatever the
// order of their members, numbers by value.
bool same_json(const api::json::Value& a, const api::json::Value& b);

// The database's message after the sync helpers' prefix.
std::string sync_error(const db::DbError& error);

}  // namespace zizo::server::sync
