#include "common.hpp"

#include "zizo/server/desk/audit_entry.hpp"

namespace zizo::server::desk::front {
namespace {

// One audit at a time, never nested: a fixed name is enough.
constexpr AuditTrail kTrail{"zizo_front_audit", kCommonLog, "front"};

}  // namespace

void record_front_audit(db::Tx& tx, const Actor& staff, std::string_view action, std::string_view entity_type,
                        std::string_view entity_id, const std::optional<std::string>& entity_label) {
  (void)record_audit_entry(tx, kTrail, staff,
                           {.action = std::string(action),
                            .entity_type = std::string(entity_type),
                            .entity_id = std::string(entity_id),
                            .entity_label = entity_label});
}

}  // namespace zizo::server::desk::front
