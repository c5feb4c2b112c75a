/*
 * Builds the errors for tariff rows an update failed to reach; the short form reports 0 updated of
 * 1 expected.
 */
#include "frame.hpp"

#include "zizo/server/listed_rows_gone.hpp"

namespace zizo::server::desk::tariff {

ApiError tariff_row_gone(std::string_view table) { return rows_gone(ErrorCode::TariffRowGone, table, 0, 1); }

ApiError tariff_row_gone(std::string_view table, std::size_t updated, std::size_t expected) {
  return listed_rows_gone(ErrorCode::TariffRowGone, table, updated, expected);
}

}  // namespace zizo::server::desk::tariff
