/*
 * Writes tariff changes to the audit trail that kTariffAudit names, one entry or several at once.
 */
#include "frame.hpp"

#include "zizo/api/json/document.hpp"

namespace zizo::server::desk::tariff {

std::optional<std::string> record_tariff_audit(db::Tx& tx, const Actor& caller, const TariffAuditEntry& entry) {
  return record_audit_entry(tx, kTariffAudit, caller, entry);
}

// The outcome is dropped, so a failed write does not reach the command.
void record_tariff_audits(db::Tx& tx, const Actor& caller, std::span<const TariffAuditEntry> entries) {
  (void)write_audit_entries(tx, kTariffAudit, caller, entries);
}

}  // namespace zizo::server::desk::tariff
