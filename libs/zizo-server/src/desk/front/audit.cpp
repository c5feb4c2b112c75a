#include "common.hpp"

#include "zizo/platform/log.hpp"

#include <chrono>

namespace zizo::server::desk::front {
namespace {

// One audit at a time, never nested: a fixed name is enough.
constexpr std::string_view kSavepoint = "zizo_front_audit";

}  // namespace

void record_front_audit(db::Tx& tx, const FrontStaff& staff, std::string_view action, std::string_view entity_type,
                        std::string_view entity_id, const std::optional<std::string>& entity_label) {
  api::json::Object row{
      {"id", new_row_id()},     {"organization_id", staff.organization_id},
      {"actor_id", staff.id},   {"actor_name", text_or_null(staff.name)},
      {"action", action},       {"entity_type", entity_type},
      {"entity_id", entity_id}, {"entity_label", text_or_null(entity_label)},
      {"origin", "cloud"},      {"created_at", row_time(std::chrono::system_clock::now())},
  };
  // A transaction that already failed takes no savepoint: the command's own
  // statements decide its fate, so the audit is skipped without a word.
  if (!tx.savepoint(kSavepoint)) return;
  if (auto inserted = insert_front_row(tx, "audit_log", row); !inserted) {
    log::warn(kCommonLog, "front: could not record {} for {}: {}", action, entity_id, inserted.error().text());
    (void)tx.rollback_to(kSavepoint);
    return;
  }
  (void)tx.release(kSavepoint);
}

}  // namespace zizo::server::desk::front
