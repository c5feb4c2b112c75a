/*
 * Reads the inbox's version with a single statement.
 */
#include "read.hpp"
#include "statements.hpp"
#include "zizo/server/desk/positional_rows.hpp"

namespace zizo::server::desk::front {

std::expected<front_api::front_answer::Version, ApiError> read_version(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto row = one_or_none_by_position<front_api::front_answer::Version>(tx, kVersion);
  if (!row) return std::unexpected(std::move(row.error()));
  // An aggregate without a group by gives one row even for an empty inbox, so a missing row is an
  // internal error.
  if (!*row) return std::unexpected(desk_internal_error({db::kBadResult, "the version gave no row"}));
  return std::move(**row);
}

}  // namespace zizo::server::desk::front
