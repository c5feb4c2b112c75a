#pragma once
// A failure of the database client: the server's SQLSTATE and primary message,
// or a client-side failure with a class-08 state (connection) or our own.

#include <string>

namespace zizo::server::db {

struct DbError {
  std::string sqlstate;  // five characters, as the server or the client classes it
  std::string message;   // the primary message, without DETAIL or HINT

  // The text a caller passes on ("relation \"x\" does not exist").
  const std::string& text() const { return message; }
};

// States the client itself reports.
inline constexpr const char* kConnectionFailure = "08006";
inline constexpr const char* kPoolTimeout = "08000";
inline constexpr const char* kCommitRolledBack = "40000";
inline constexpr const char* kBadResult = "XX000";

// Whether the server itself refused the statement (a constraint, a row
// policy, a function's or trigger's exception), as against the client's own
// failures: the connection or the pool (class 08), a row that does not fit,
// a commit answered with a rollback.
inline bool raised_by_server(const DbError& error) {
  return !error.sqlstate.starts_with("08") && error.sqlstate != kBadResult && error.sqlstate != kCommitRolledBack;
}

}  // namespace zizo::server::db
