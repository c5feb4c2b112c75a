/*
 * Writes one audit row through the transaction it is given, taking the operator's identity and
 * address from the caller and the rest from the entry.
 */
#include "audit.hpp"

namespace zizo::server::control {
namespace {

constexpr std::string_view kInsert = R"(
insert into public.zizo_cc_audit (staff_id, staff_email, action, organization_id, target, before, after, reason, ip)
values ($1::uuid, $2, $3, $4::uuid, $5, $6::jsonb, $7::jsonb, $8, $9))";

}  // namespace

std::expected<void, ApiError> audit(db::Tx& tx, const ControlCaller& caller, const AuditEntry& entry) {
  // The arguments must stay in the order of $1 to $9 in kInsert.
  auto done = tx.query(kInsert, caller.staff_id, caller.email, entry.action, entry.organization, entry.target,
                       entry.before, entry.after, entry.reason, caller.client_address);
  if (!done) return std::unexpected(control_internal_error(done.error()));
  return {};
}

}  // namespace zizo::server::control
