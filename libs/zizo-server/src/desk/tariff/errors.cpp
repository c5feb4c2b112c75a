#include "frame.hpp"

#include "zizo/platform/log.hpp"


namespace zizo::server::desk::tariff {

ApiError tariff_db_error(const db::DbError& error) {
  if (!error.from_server) return desk_internal_error(error);
  log::warn("zizo_server::desk::tariff", "tariff: refused: {}", error.message);
  return ApiError{ErrorCode::TariffRefused, error.message};
}

ApiError tariff_row_gone(std::string_view table) { return rows_gone(ErrorCode::TariffRowGone, table, 0, 1); }

ApiError tariff_row_gone(std::string_view table, std::size_t updated, std::size_t expected) {
  return rows_gone(ErrorCode::TariffRowGone, table, updated, expected);
}

}  // namespace zizo::server::desk::tariff
