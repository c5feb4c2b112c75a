#pragma once
// The clinic's audit log as the desk commands write it: one audit_log row per
// change, in the request's transaction after the change, kept apart in the
// area's savepoint so that a row the database refuses never fails the command.
// The area that writes it names its savepoint and its warning line.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/transaction.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {

// Who made a change: the signed-in user, their clinic and their tidied name.
struct AuditActor {
  std::string user_id;  // the token's `sub`
  std::string org_id;   // get_my_org_id() as text
  std::optional<std::string> full_name;
};

// What a command hands over about its change.
struct AuditEntry {
  std::string action;  // "debt.written_off"
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> entity_label;
  std::optional<api::json::Value> before;
  std::optional<api::json::Value> after;
  std::optional<std::string> reason;
  std::optional<std::string> reverses_id;  // an earlier audit or area row's id, a UUID as text
};

// An area's way into the log: its savepoint, and the log target and prefix of
// its warning "{area}: could not record {action} for {entity id}: {error}".
struct AuditTrail {
  std::string_view savepoint;
  std::string_view log_target;
  std::string_view area;
};

// Writes the entry as one row: a new time-ordered id, origin "cloud" on every
// server, the server's clock in milliseconds as created_at; before, after,
// reason and reverses_id only when given. Never fails the command: a savepoint
// that cannot be taken skips the row silently; a refused insert is logged at
// warning level and undone. Gives the row's id when it was written.
std::optional<std::string> record_audit_entry(db::Tx& tx, const AuditTrail& trail, const AuditActor& actor,
                                              const AuditEntry& entry);

}  // namespace zizo::server::desk
