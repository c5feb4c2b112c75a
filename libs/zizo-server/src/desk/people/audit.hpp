#pragma once
// The people commands' entries in the clinic's audit log, written in the
// request's transaction under the caller's role (the arms switch back from
// service_role first), so the log's insert policy admits only the caller's own
// clinic and the caller as actor. A failed entry is undone alone and never
// fails the command: the arm gets the failure text and decides whether the
// desk sees it.

#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/refusal.hpp"

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/audit_entry.hpp"

#include <expected>
#include <string>

namespace zizo::server::desk::people {

inline constexpr AuditTrail kPeopleAudit{"zizo_people_audit", "zizo_server::desk::people::audit", "people", true};

// Writes one row under savepoint zizo_people_audit with the entry's id (the
// caller makes a new time-ordered one and keeps it): origin "cloud" (on a
// workstation too), no reason, created_at from the server's clock. The failure
// text is the database's own message when the database refused the row (the
// row is then undone and a warning logged); for any other failure, and when
// the savepoint itself could not be taken, the error as the client words it.
std::expected<void, std::string> people_audit(db::Tx& tx, const Actor& actor, const AuditEntry& entry);

}  // namespace zizo::server::desk::people
