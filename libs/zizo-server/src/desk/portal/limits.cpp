#include "limits.hpp"

#include "zizo/server/db/param.hpp"

#include <algorithm>

namespace zizo::server::desk::portal {
namespace {

// The locks are taken in the array's order, the order unnest gives its rows.
constexpr std::string_view kHold = "select pg_advisory_xact_lock(hashtextextended(k, 0)) from unnest($1::text[]) k";

}  // namespace

std::expected<void, db::DbError> hold_limits(db::Tx& tx, std::vector<std::string> keys) {
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto held = tx.query(kHold, keys);
  if (!held) return std::unexpected(std::move(held.error()));
  return {};
}

}  // namespace zizo::server::desk::portal
