#pragma once
// A failure of the database client: the server's SQLSTATE and primary message,
// or a client-side failure with a class-08 state (connection) or our own.

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::db {

struct DbError {
  std::string sqlstate;  // five characters, as the server or the client classes it
  std::string message;   // the primary message, without DETAIL or HINT
  // The server reported it (a refused statement), rather than the client
  // (a lost connection, a result it could not read): only then is the message
  // the database's own, which some refusals pass on to the user.
  bool from_server = false;
  // The server's DETAIL and HINT, when it sent them: for replies that pass a
  // refusal on whole (the gateway), never for logs.
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> hint = std::nullopt;

  // The text a caller passes on ("relation \"x\" does not exist").
  const std::string& text() const { return message; }
};

// States the client itself reports.
inline constexpr const char* kConnectionFailure = "08006";
inline constexpr const char* kPoolTimeout = "08000";
inline constexpr const char* kCommitRolledBack = "40000";
inline constexpr const char* kBadResult = "XX000";
// A COMMIT answered with a connection failure (a pooler whose server
// connection broke as it committed): whether it took is not known, so the
// work must not be told as undone (transaction_resolution_unknown).
inline constexpr const char* kCommitUnknown = "08007";

// The server could not write for want of space (disk_full): the one failure
// of the database the people at a desk can mend, so what they are answered
// names it (kDiskFullText).
inline constexpr const char* kDiskFull = "53100";
inline bool disk_full(const DbError& error) { return error.sqlstate == kDiskFull; }
inline constexpr std::string_view kDiskFullText =
    "The disk that holds the database is full: nothing can be saved until space is freed on it.";

// The database, or the pooler in front of it, refused a connection's login
// (class 28: a wrong password, a role it does not know or lets in).
inline bool login_refused(const DbError& error) { return std::string_view(error.sqlstate).starts_with("28"); }

// A failure that says nothing against the work itself, so the same work may
// well succeed when tried again: a serialization failure or deadlock, a lost
// or refused connection, a refused login (a password being changed), a
// cancelled statement, a server shutting down, a server short of a resource
// (disk, memory, connections: class 53), a lock not to be had at once.
inline bool failed_for_the_moment(const DbError& error) {
  std::string_view state = error.sqlstate;
  return state == "40001" || state == "40P01" || state.starts_with("08") || login_refused(error) || state == "57014" ||
         state == "57P01" || state == "57P02" || state == "57P03" || state.starts_with("53") || state == "55P03";
}

}  // namespace zizo::server::db
