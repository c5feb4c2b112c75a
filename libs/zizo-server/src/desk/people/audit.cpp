/*
 * Writes a people command's audit row through write_audit_entry and picks the wording of a
 * failure.
 */
#include "audit.hpp"

namespace zizo::server::desk::people {

std::expected<void, std::string> people_audit(db::Tx& tx, const Actor& actor, const AuditEntry& entry) {
  auto written = write_audit_entry(tx, kPeopleAudit, actor, entry);
  if (written) return {};
  const auto& failure = written.error();
  // A failed savepoint takes the client's wording even when the error came from the server.
  if (!failure.savepoint_failed && failure.error.from_server) return std::unexpected(failure.error.message);
  return std::unexpected(client_wording(failure.error));
}

}  // namespace zizo::server::desk::people
