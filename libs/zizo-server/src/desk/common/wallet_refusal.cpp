/*
 * A refusal by the database server keeps its message for the caller; any other database failure
 * becomes an internal error.
 */
#include "zizo/server/desk/wallet_refusal.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::desk {

ApiError wallet_db_error(const db::DbError& error) {
  if (!error.from_server) return desk_internal_error(error);
  log::warn("zizo_server::desk::wallet", "wallet: refused: {}", error.message);
  return ApiError{ErrorCode::WalletRefused, error.message};
}

}  // namespace zizo::server::desk
