/*
 * Lets an administrator through and gives anyone else NotAllowed, going by the database's own
 * is_admin().
 */
#include "zizo/server/desk/insight.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::insight {
namespace {

// The field carries the name PostgreSQL gives the unaliased column of the select below.
struct AdminRow {
  bool is_admin = false;
};
BOOST_DESCRIBE_STRUCT(AdminRow, (), (is_admin))

}  // namespace

std::expected<void, ApiError> caller_is_admin(db::Tx& tx) {
  auto row = tx.one<AdminRow>("select is_admin()");
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!row->is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  return {};
}

}  // namespace zizo::server::desk::insight
