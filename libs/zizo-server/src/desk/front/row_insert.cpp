/*
 * Inserts a JSON object as a table row and supplies the values such rows need: ids, times and
 * texts that may be null. It also chooses the words for a refused write.
 */
#include "common.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/auth/users.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::front {
namespace {

// A lost connection (class 08) or a row the client could not read is the
// client's own failure; anything else the database server raised.
bool raised_by_database(const db::DbError& error) {
  // For example, 08006, a failed connection, gives false, and 23505, a unique violation, gives
  // true.
  return !std::string_view(error.sqlstate).starts_with("08") && error.sqlstate != db::kBadResult;
}

}  // namespace

std::string new_row_id() { return auth::random_uuid_v7(); }

std::string row_time(std::chrono::system_clock::time_point at) { return api::utc_millis_text(at); }

api::json::Value text_or_null(const std::optional<std::string>& text) {
  // A null member still names its column in insert_front_row, so the row gets NULL there and not
  // the column's default.
  return text ? api::json::Value(*text) : api::json::Value(nullptr);
}

// Names only the object's members as columns, so the others take their defaults. Values are bound
// as one jsonb, but the table and the keys become part of the SQL text, so callers must pass fixed
// names, and at least one member.
std::expected<void, db::DbError> insert_front_row(db::Tx& tx, std::string_view table, const api::json::Object& row) {
  std::string columns;
  for (const auto& member : row) {
    if (!columns.empty()) columns += ", ";
    columns += fmt::format("\"{}\"", member.key);
  }
  auto sql = fmt::format("insert into public.{0} ({1}) select {1} from jsonb_populate_record(null::public.{0}, $1)",
                         table, columns);
  auto inserted = tx.query(sql, db::jsonb(api::json::to_json(api::json::Value(row))));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

std::string refusal_detail(const db::DbError& error, std::string_view fallback) {
  return raised_by_database(error) ? error.text() : std::string(fallback);
}

}  // namespace zizo::server::desk::front
