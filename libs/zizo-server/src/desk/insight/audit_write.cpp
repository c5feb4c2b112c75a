/*
 * Turns a JSON object into an insert whose columns are the object's own members, and separately
 * runs a given write so that its failure leaves the surrounding transaction usable.
 */
#include "audit_write.hpp"

#include "zizo/api/json/write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace zizo::server::desk::insight {
namespace {

// Names become part of the statement's text, where they cannot be bound as parameters; "actor_id"
// passes, while "Id2" is left out.
bool column_name(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

std::expected<std::int64_t, db::DbError> insert_records_row(db::Tx& tx, std::string_view table,
                                                            const api::json::Value& row) {
  std::vector<std::string_view> names;
  if (const auto* members = row.get_if<api::json::Object>()) {
    for (const auto& m : *members)
      if (column_name(m.key)) names.push_back(m.key);
  }
  std::sort(names.begin(), names.end());
  std::string columns;
  for (auto name : names) {
    if (!columns.empty()) columns += ", ";
    columns += fmt::format("\"{}\"", name);
  }
  // The one column list serves both the insert and the select, so values cannot slip into a
  // neighbouring column: members b and a give ("a", "b") in both places.
  auto inserted =
      tx.query(fmt::format("insert into public.{0} ({1}) select {1} from jsonb_populate_record(null::public.{0}, $1)",
                           table, columns),
               db::jsonb(api::json::to_json(row)));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return inserted->affected();
}

void write_in_savepoint(db::Tx& tx, std::string_view name,
                        const std::function<std::expected<void, db::DbError>()>& write,
                        const std::function<void(const db::DbError&)>& failed) {
  if (!tx.savepoint(name)) return;
  if (auto written = write(); !written) {
    // PostgreSQL refuses further statements after a failed one until the rollback, so `failed`
    // must not query this transaction.
    failed(written.error());
    (void)tx.rollback_to(name);
    return;
  }
  (void)tx.release(name);
}

}  // namespace zizo::server::desk::insight
