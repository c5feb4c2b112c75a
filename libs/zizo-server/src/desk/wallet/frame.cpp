/*
 * Holds two helpers the wallet commands share: the staff name put on ledger rows and the writing
 * of audit entries.
 */
#include "frame.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/platform/log.hpp"

#include <utility>

namespace zizo::server::desk::wallet {

namespace json = api::json;

std::string staff_name_or(const Actor& caller, std::string_view fallback) {
  return caller.full_name ? *caller.full_name : std::string(fallback);
}

// Returns nothing and drops the result of the write, so a command cannot tell whether its entry
// was stored.
void write_wallet_audit(db::Tx& tx, const Actor& caller, const WalletAudit& audit) {
  (void)record_audit_entry(tx, kWalletAudit, caller,
                           AuditEntry{audit.action, "billing_account", audit.entity_id, audit.entity_label,
                                      audit.before, audit.after, audit.reason, std::nullopt});
}

}  // namespace zizo::server::desk::wallet
