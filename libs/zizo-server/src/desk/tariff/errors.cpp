#include "frame.hpp"

#include "zizo/platform/log.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::tariff {

ApiError tariff_db_error(const db::DbError& error) {
  if (!error.from_server) return desk_internal_error(error);
  log::warn("zizo_server::desk::tariff", "tariff: refused: {}", error.message);
  return ApiError{ErrorCode::TariffRefused, error.message};
}

ApiError tariff_row_gone(std::string_view table) {
  return ApiError{ErrorCode::TariffRowGone,
                  fmt::format("No {} row was updated (it may belong to another clinic or no longer exist)", table)};
}

ApiError tariff_row_gone(std::string_view table, std::size_t updated, std::size_t expected) {
  return ApiError{
      ErrorCode::TariffRowGone,
      fmt::format("Only {} of {} {} rows were updated (the rest may belong to another clinic or no longer exist)",
                  updated, expected, table)};
}

}  // namespace zizo::server::desk::tariff
