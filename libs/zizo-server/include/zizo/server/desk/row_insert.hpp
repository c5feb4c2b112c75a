#pragma once
// One row of a clinic table written from a JSON object whose members name its
// columns: the database converts each member to its column's type, and columns
// the object does not name take their defaults. The desk areas write their
// call logs, reminders and audit rows this way.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/result.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <span>
#include <string_view>

namespace zizo::server::desk {

// Inserts `row` into public.`table` on the request's transaction, under the
// caller's role, so the table's row policies apply. `table` is a fixed name
// of the caller made of a-z and "_" (another name is refused before any
// statement). Only members whose names are made of a-z and "_" become columns
// (in ascending byte order); the others travel in the bound object unused. A
// row that is not an object names no column, which the database refuses. The
// database's result or refusal comes back unchanged.
std::expected<db::Result, db::DbError> insert_records_row(db::Tx& tx, std::string_view table,
                                                          const api::json::Value& row);

// Several rows in one statement, as insert_records_row writes one: the columns
// are those any row names, so a column that one row names and another does
// not is NULL in the other, not its default. No row names no column, which
// the database refuses.
std::expected<db::Result, db::DbError> insert_records_rows(db::Tx& tx, std::string_view table,
                                                           std::span<const api::json::Value> rows);

}  // namespace zizo::server::desk
