#include "audit.hpp"

#include "savepoint.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/param.hpp"

#include <chrono>
#include <string_view>
#include <utility>

namespace zizo::server::desk::people {
namespace {

constexpr std::string_view kSavepoint = "zizo_people_audit";

// The clinic schema's row insert: one statement naming exactly the row's
// members as columns, each converted to its column's type by the database.
constexpr std::string_view kInsert = "select public.insert_json_rows('public.audit_log', $1)";

api::json::Value text_or_null(std::optional<std::string> text) {
  if (!text) return nullptr;
  return std::move(*text);
}

api::json::Object audit_row(const StaffActor& actor, AuditEntry& entry) {
  api::json::Object row{
      {"id", std::move(entry.id)},
      {"organization_id", actor.org_id},
      {"actor_id", actor.user_id},
      {"actor_name", text_or_null(actor.actor_name)},
      {"action", entry.action},
      {"entity_type", std::move(entry.entity_type)},
      {"entity_id", entry.entity_id},
      {"entity_label", text_or_null(std::move(entry.entity_label))},
      {"origin", "cloud"},
      {"created_at", api::utc_millis_text(std::chrono::system_clock::now())},
  };
  if (entry.before) row.push_back({"before", std::move(*entry.before)});
  if (entry.after) row.push_back({"after", std::move(*entry.after)});
  if (entry.reverses_id) row.push_back({"reverses_id", std::move(*entry.reverses_id)});
  return row;
}

// The client's whole wording of a failure.
std::string full_text(const db::DbError& error) {
  if (db::raised_by_server(error)) return "error returned from database: " + error.message;
  return error.message;
}

}  // namespace

std::expected<void, std::string> people_audit(db::Tx& tx, const StaffActor& actor, AuditEntry entry) {
  api::json::Writer writer;
  writer.value(audit_row(actor, entry));
  auto row = writer.take();
  auto written = write_in_savepoint(tx, kSavepoint, [&]() -> std::expected<void, db::DbError> {
    auto inserted = tx.query(kInsert, db::jsonb(row));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
  });
  if (written) return {};
  const auto& error = written.error().error;
  if (written.error().stage == SavepointFailure::Stage::Savepoint) return std::unexpected(full_text(error));
  log::warn("zizo_server::desk::people::audit", "people: could not record {} for {}: {}", entry.action, entry.entity_id,
            full_text(error));
  return std::unexpected(db::raised_by_server(error) ? error.message : full_text(error));
}

}  // namespace zizo::server::desk::people
