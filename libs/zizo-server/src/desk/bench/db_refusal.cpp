#include "db_refusal.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::desk::bench {

ApiError wallet_db_error(const db::DbError& error) {
  if (!db::raised_by_server(error)) return desk_internal_error(error);
  log::warn("zizo_server::desk::wallet", "wallet: refused: {}", error.text());
  return ApiError{ErrorCode::WalletRefused, error.text()};
}

ApiError bench_db_error(const db::DbError& error) {
  auto mapped = wallet_db_error(error);
  if (mapped.code == ErrorCode::WalletRefused) mapped.code = ErrorCode::BenchRefused;
  return mapped;
}

}  // namespace zizo::server::desk::bench
