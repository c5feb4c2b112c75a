#include "audit.hpp"

namespace zizo::server::desk::people {

std::expected<void, std::string> people_audit(db::Tx& tx, const StaffActor& actor, const AuditEntry& entry) {
  auto written = write_audit_entry(tx, kPeopleAudit, AuditActor{actor.user_id, actor.org_id, actor.actor_name}, entry);
  if (written) return {};
  const auto& failure = written.error();
  if (!failure.savepoint_failed && failure.error.from_server) return std::unexpected(failure.error.message);
  return std::unexpected(client_wording(failure.error));
}

}  // namespace zizo::server::desk::people
