#pragma once
// The first half of a call whose next step is slow (bcrypt): the rows it needs
// read in a transaction of their own, which ends before the rows are returned,
// so the slow step holds no pooled connection. The writes follow in a new
// transaction, which must not trust what was read here to be unchanged.

#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/state.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace zizo::server::control {

// At most one row; a failed statement is logged and answered Internal.
template <class Row, class... Args>
std::expected<std::optional<Row>, ApiError> read_alone(const AppState& state, std::string_view sql, Args&&... args) {
  auto tx = begin_control(*state.pool, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(control_internal_error(tx.error()));
  auto found = tx->template one_or_none<Row>(sql, std::forward<Args>(args)...);
  if (!found) return std::unexpected(control_internal_error(found.error()));
  return std::move(*found);  // the transaction rolls back here: it only read
}

}  // namespace zizo::server::control
