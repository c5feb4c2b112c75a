#include "frame.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/listed_rows_gone.hpp"

namespace zizo::server::desk::tariff {

namespace {

// What the desk is told when the database refused for a reason of its own
// (a key, a check, a policy, input it could not read): its words name tables
// and constraints, not anything the desk can act on.
constexpr std::string_view kPlainRefusal = "That could not be saved. Check what was entered and try again.";
// The state our own functions raise their refusals with.
constexpr std::string_view kRaisedByUs = "P0001";

}  // namespace

ApiError tariff_db_error(const db::DbError& error) {
  if (!error.from_server) return desk_internal_error(error);
  log::warn("zizo_server::desk::tariff", "tariff: refused: {}", error.message);
  if (error.sqlstate == kRaisedByUs) return ApiError{ErrorCode::TariffRefused, error.message};
  return ApiError{ErrorCode::TariffRefused, std::string(kPlainRefusal)};
}

ApiError tariff_row_gone(std::string_view table) { return rows_gone(ErrorCode::TariffRowGone, table, 0, 1); }

ApiError tariff_row_gone(std::string_view table, std::size_t updated, std::size_t expected) {
  return listed_rows_gone(ErrorCode::TariffRowGone, table, updated, expected);
}

}  // namespace zizo::server::desk::tariff
