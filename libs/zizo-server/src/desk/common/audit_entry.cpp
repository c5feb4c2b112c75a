#include "zizo/server/desk/audit_entry.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>
#include <utility>

namespace zizo::server::desk {
namespace {

namespace json = api::json;

json::Value audit_row(const AuditActor& actor, const AuditEntry& entry, const std::string& id,
                      std::chrono::system_clock::time_point now) {
  json::Object row{
      {"organization_id", actor.org_id},
      {"actor_id", actor.user_id},
      {"actor_name", json::or_null(actor.full_name)},
      {"action", entry.action},
      {"entity_type", entry.entity_type},
      {"entity_id", entry.entity_id},
      {"entity_label", json::or_null(entry.entity_label)},
      {"id", id},
      // Every server says "cloud": the rows travel to the cloud as they are.
      {"origin", "cloud"},
      {"created_at", api::utc_millis_text(now)},
  };
  if (entry.before) row.push_back({"before", *entry.before});
  if (entry.after) row.push_back({"after", *entry.after});
  if (entry.reason) row.push_back({"reason", *entry.reason});
  if (entry.reverses_id) row.push_back({"reverses_id", *entry.reverses_id});
  return row;
}

}  // namespace

std::string client_wording(const db::DbError& error) {
  if (error.from_server) return "error returned from database: " + error.message;
  return error.message;
}

std::expected<std::string, AuditFailure> write_audit_entry(db::Tx& tx, const AuditTrail& trail, const AuditActor& actor,
                                                           const AuditEntry& entry) {
  auto now = std::chrono::system_clock::now();
  auto id = entry.id ? *entry.id : tokens::time_ordered_uuid(now);
  auto row = audit_row(actor, entry, id, now);
  auto written = in_savepoint(tx, trail.savepoint, [&] { return insert_records_row(tx, "audit_log", row); });
  if (!written) return std::unexpected(AuditFailure{true, std::move(written.error())});
  if (!*written) {
    const auto& error = written->error();
    log::warn(trail.log_target, "{}: could not record {} for {}: {}", trail.area, entry.action, entry.entity_id,
              trail.client_wording ? client_wording(error) : error.text());
    return std::unexpected(AuditFailure{false, std::move(written->error())});
  }
  return id;
}

std::optional<std::string> record_audit_entry(db::Tx& tx, const AuditTrail& trail, const AuditActor& actor,
                                              const AuditEntry& entry) {
  auto written = write_audit_entry(tx, trail, actor, entry);
  if (!written) return std::nullopt;
  return std::move(*written);
}

}  // namespace zizo::server::desk
