#pragma once
// The wallet's mapping of a failed statement, which the bench's writes share:
// the database's own refusal is the desk's to read, anything else is ours.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"

namespace zizo::server::desk {

// A statement the database refused (a constraint, a row policy, a function's
// or trigger's exception) is logged "wallet: refused: {}" at warn level and
// answered WalletRefused with its message; a failure of the client (a lost
// connection, an unreadable row, a commit answered with ROLLBACK) is
// desk_internal_error.
ApiError wallet_db_error(const db::DbError& error);

}  // namespace zizo::server::desk
