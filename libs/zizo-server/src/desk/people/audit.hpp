#pragma once
// The people commands' entries in the clinic's audit log, written in the
// request's transaction under the caller's role (the arms switch back from
// service_role first), so the log's insert policy admits only the caller's own
// clinic and the caller as actor. A failed entry is undone alone and never
// fails the command: the arm gets the failure text and decides whether the
// desk sees it.

#include "frame.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>

namespace zizo::server::desk::people {

struct AuditEntry {
  std::string id;  // a new version-7 uuid the caller keeps (set_role hands it to the desk)
  std::string action;
  std::string entity_type;
  std::string entity_id;
  std::optional<std::string> entity_label;
  std::optional<api::json::Value> before;  // none leaves the column null
  std::optional<api::json::Value> after;
  std::optional<std::string> reverses_id;  // the entry this change undoes
};

// Writes one row under savepoint zizo_people_audit: origin "cloud" (on a
// workstation too), no reason, created_at from the server's clock. The failure
// text is the database's own message when the database refused the row (the
// row is then undone and a warning logged); for any other failure, and when
// the savepoint itself could not be taken, the error's full text.
std::expected<void, std::string> people_audit(db::Tx& tx, const StaffActor& actor, AuditEntry entry);

}  // namespace zizo::server::desk::people
