#pragma once
// The clinic's audit log as the desk commands write it: one audit_log row per
// change, in the request's transaction after the change, kept apart in the
// area's savepoint so that a row the database refuses never fails the command.
// The area that writes it names its savepoint and its warning line.

#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/actor.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk {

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
  std::optional<std::string> id;           // the caller's own new time-ordered id, which it keeps; none: a new one
};

// An area's way into the log: its savepoint, and the log target and prefix of
// its warning "{area}: could not record {action} for {entity id}: {error}".
struct AuditTrail {
  std::string_view savepoint;
  std::string_view log_target;
  std::string_view area;
  // The warning words a refusal as the database client does
  // ("error returned from database: ..."), not by the server's message alone.
  bool client_wording = false;
};

// Why an entry is not in the log.
struct AuditFailure {
  bool savepoint_failed = false;  // nothing was tried, undone or logged
  db::DbError error;              // the savepoint's error, or the insert's
};

// A failure as the database client words it: a refusal by the server is
// "error returned from database: " and the server's message; the client's own
// failures are their message alone.
std::string client_wording(const db::DbError& error);

// Writes the entry as one row: the entry's id or a new time-ordered one,
// origin "cloud" on every server, the server's clock in milliseconds as
// created_at; before, after, reason and reverses_id only when given. Never
// fails the command: a savepoint that cannot be taken skips the row silently;
// a refused insert is logged at warning level and undone. Gives the row's id
// when it was written, else why not.
std::expected<std::string, AuditFailure> write_audit_entry(db::Tx& tx, const AuditTrail& trail, const Actor& actor,
                                                           const AuditEntry& entry);

// Several entries of one change in one statement, in their order: one
// created_at for them all, and new ids that ascend in that order. They stand or fall together: a refused row loses
// them all, with one warning naming each action and entity id. No entry sends
// no statement. Gives the rows' ids, else why none was written.
std::expected<std::vector<std::string>, AuditFailure> write_audit_entries(db::Tx& tx, const AuditTrail& trail,
                                                                          const Actor& actor,
                                                                          std::span<const AuditEntry> entries);

// The same, for an area that needs no reason: the row's id when it was written.
std::optional<std::string> record_audit_entry(db::Tx& tx, const AuditTrail& trail, const Actor& actor,
                                              const AuditEntry& entry);

// Kobo as the JSON number of naira that rows and audit objects store: 150050
// is 1500.5, -250000 is -2500.
api::json::Value audit_money(api::rules::Kobo amount);

}  // namespace zizo::server::desk
