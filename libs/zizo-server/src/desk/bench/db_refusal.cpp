/*
 * Relabels the wallet's refusal code for bench writes; every other code of that mapping passes
 * through unchanged.
 */
#include "db_refusal.hpp"

#include "zizo/server/desk/wallet_refusal.hpp"

namespace zizo::server::desk::bench {

ApiError bench_db_error(const db::DbError& error) {
  auto mapped = wallet_db_error(error);
  if (mapped.code == ErrorCode::WalletRefused) mapped.code = ErrorCode::BenchRefused;
  return mapped;
}

}  // namespace zizo::server::desk::bench
