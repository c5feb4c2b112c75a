/*
 * Writes entries to audit_log and gives back their ids in the order the entries came. Each entry
 * becomes one JSON row, and the rows of a call go in together inside a savepoint. The single-entry
 * functions build on write_audit_entries: write_audit_entry passes it a span of one, and
 * record_audit_entry reduces that outcome to an id or nothing.
 */
#include "zizo/server/desk/audit_entry.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/tokens.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace zizo::server::desk {
namespace {

namespace json = api::json;

// A missing actor name or label is written as null, but before, after, reason and reverses_id are
// left out when unset, so rows of one batch can differ in their keys.
json::Value audit_row(const Actor& actor, const AuditEntry& entry, const std::string& id,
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

// "debt.written_off for w-1", and for several entries each action once before
// its run of ids: "commission.reversed for 7, 8; commission.settled for 9".
std::string what_was_lost(std::span<const AuditEntry> entries) {
  std::string text;
  const std::string* action = nullptr;
  for (const auto& entry : entries) {
    // Only neighbours are compared, so the actions a, b, a give three runs and not two.
    if (action && *action == entry.action) {
      text += ", ";
    } else {
      if (action) text += "; ";
      text += entry.action + " for ";
      action = &entry.action;
    }
    text += entry.entity_id;
  }
  return text;
}

}  // namespace

std::string client_wording(const db::DbError& error) {
  // Only an error raised by the database server gets the prefix; other failures keep their message
  // as it is.
  if (error.from_server) return "error returned from database: " + error.message;
  return error.message;
}

std::expected<std::vector<std::string>, AuditFailure> write_audit_entries(db::Tx& tx, const AuditTrail& trail,
                                                                          const Actor& actor,
                                                                          std::span<const AuditEntry> entries) {
  // Nothing to write is a success with no ids, and the database is not touched.
  if (entries.empty()) return std::vector<std::string>{};
  // Read once, so the rows of a batch share one created_at and their new ids one instant.
  const auto now = actor.clock();
  // New ids of one instant sort as their entries come, so a log read by time
  // and id keeps the entries' order.
  std::vector<std::string> fresh;
  for (const auto& entry : entries)
    if (!entry.id) fresh.push_back(tokens::time_ordered_uuid(now));
  // Ids made for the same instant may not come out in order, so they are sorted before being
  // handed out. If the second of three entries brings its own id, the first takes the smaller new
  // id and the third the larger.
  std::ranges::sort(fresh);
  std::vector<std::string> ids;
  std::vector<json::Value> rows;
  ids.reserve(entries.size());
  rows.reserve(entries.size());
  auto next = fresh.begin();
  for (const auto& entry : entries) {
    ids.push_back(entry.id ? *entry.id : std::move(*next++));
    rows.push_back(audit_row(actor, entry, ids.back(), now));
  }
  auto written = in_savepoint(tx, trail.savepoint, [&] { return insert_records_rows(tx, "audit_log", rows); });
  // The outer result is in_savepoint's own and the inner one is the insert's. The flag in
  // AuditFailure keeps them apart: true for the first, false for the second, which is also logged
  // with the entries lost.
  if (!written) return std::unexpected(AuditFailure{true, std::move(written.error())});
  if (!*written) {
    const auto& error = written->error();
    log::warn(trail.log_target, "{}: could not record {}: {}", trail.area, what_was_lost(entries),
              trail.client_wording ? client_wording(error) : error.text());
    return std::unexpected(AuditFailure{false, std::move(written->error())});
  }
  return ids;
}

std::expected<std::string, AuditFailure> write_audit_entry(db::Tx& tx, const AuditTrail& trail, const Actor& actor,
                                                           const AuditEntry& entry) {
  auto written = write_audit_entries(tx, trail, actor, std::span(&entry, 1));
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(written->front());
}

// Drops the reason for a failure, so a caller that must tell a failed savepoint from a refused
// insert needs write_audit_entry instead.
std::optional<std::string> record_audit_entry(db::Tx& tx, const AuditTrail& trail, const Actor& actor,
                                              const AuditEntry& entry) {
  auto written = write_audit_entry(tx, trail, actor, entry);
  if (!written) return std::nullopt;
  return std::move(*written);
}

// Goes through the shared money text and parses it back, so the log follows the same form. Text
// that does not parse gives a JSON null, not an error.
api::json::Value audit_money(api::rules::Kobo amount) {
  auto read = api::json::parse(api::rules::money_text_kobo(amount));
  if (!read) return nullptr;
  return std::move(*read);
}

}  // namespace zizo::server::desk
