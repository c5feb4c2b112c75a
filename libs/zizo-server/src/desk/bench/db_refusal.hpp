#pragma once
// A write of the bench that the database refused answers the database's own
// message; any other failure is internal.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"

namespace zizo::server::desk::bench {

// The wallet's mapping of a failed statement: one the database raised (a
// constraint, a row policy, a function's or trigger's exception) is logged
// "wallet: refused: {}" at warn level and answered WalletRefused with its
// message; a lost connection or an unreadable row is desk_internal_error.
ApiError wallet_db_error(const db::DbError& error);

// The same for the bench: WalletRefused becomes BenchRefused, detail kept.
ApiError bench_db_error(const db::DbError& error);

}  // namespace zizo::server::desk::bench
