#pragma once
// A write of the bench that the database refused answers the database's own
// message; any other failure is internal.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"

namespace zizo::server::desk::bench {

// The wallet's mapping (desk::wallet_db_error) with WalletRefused as
// BenchRefused, detail kept.
ApiError bench_db_error(const db::DbError& error);

}  // namespace zizo::server::desk::bench
