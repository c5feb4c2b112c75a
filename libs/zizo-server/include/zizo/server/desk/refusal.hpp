#pragma once
// The one answer to a statement that failed inside a desk command: what the
// database refused (a constraint, a row policy, a function's or trigger's
// exception, as DbError::from_server tells) is the desk's to read, answered
// with the area's refusal code; a failure of the client (a lost connection,
// an unreadable row, a commit answered with ROLLBACK) is desk_internal_error.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"

namespace zizo::server::desk {

// A refusal is logged "<area>: refused: {}" at warn level under the area's
// module and answered `code` with the database's message. The tariff shows
// only what our own functions raised (SQLSTATE P0001) and a plain sentence
// for any other refusal, whose words name tables and constraints. The bench's
// writes log as the wallet's, whose statements they share.
ApiError db_refusal(ErrorCode code, const db::DbError& error);

}  // namespace zizo::server::desk
