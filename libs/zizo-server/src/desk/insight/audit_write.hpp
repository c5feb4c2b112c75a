#pragma once
// The audit row of a plan change, written the way the records area writes its
// rows: one row given as a JSON object, inside a savepoint of a fixed name, so
// that a refused row never undoes the change it records. These mirror the
// records area's insert_records_row and its savepoint helper, names and rules
// alike, and give way to them once both are shared.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zizo::server::desk::insight {

// Inserts the members of `row` whose names are made of a-z and "_" only, in
// ascending byte order, into public.`table` (a fixed name of the program),
// each member converted to its column's type by the database; other columns
// take their defaults. Gives the rows inserted or the statement's failure.
std::expected<std::int64_t, db::DbError> insert_records_row(db::Tx& tx, std::string_view table,
                                                            const api::json::Value& row);

// Runs `write` inside the savepoint `name`. A savepoint that cannot be taken
// skips the write silently; a failed write is handed to `failed` and undone to
// the savepoint. The transaction goes on either way.
void write_in_savepoint(db::Tx& tx, std::string_view name,
                        const std::function<std::expected<void, db::DbError>()>& write,
                        const std::function<void(const db::DbError&)>& failed);

}  // namespace zizo::server::desk::insight
