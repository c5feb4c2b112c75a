#include "db_refusal.hpp"

#include "zizo/platform/log.hpp"

#include <string_view>

namespace zizo::server::desk::bench {
namespace {

// The client's own failures carry a state of class 08 (the connection, the
// pool) or XX000 (a row that does not fit); everything else came from the
// server itself.
bool raised_by_database(const db::DbError& error) {
  return !std::string_view(error.sqlstate).starts_with("08") && error.sqlstate != db::kBadResult;
}

}  // namespace

ApiError wallet_db_error(const db::DbError& error) {
  if (!raised_by_database(error)) return desk_internal_error(error);
  log::warn("zizo_server::desk::wallet", "wallet: refused: {}", error.text());
  return ApiError{ErrorCode::WalletRefused, error.text()};
}

ApiError bench_db_error(const db::DbError& error) {
  auto mapped = wallet_db_error(error);
  if (mapped.code == ErrorCode::WalletRefused) mapped.code = ErrorCode::BenchRefused;
  return mapped;
}

}  // namespace zizo::server::desk::bench
