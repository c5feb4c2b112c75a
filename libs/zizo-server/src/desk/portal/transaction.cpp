#include "zizo/server/desk/portal/transaction.hpp"

#include "zizo/server/caller.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::desk::portal {

std::expected<db::Tx, ApiError> portal_service_tx(const AppState& state) {
  auto tx = begin_as(*state.pool, service_caller());
  // Logged, unlike a refused token: a database the portal cannot reach is the
  // operator's to know about.
  if (!tx) return std::unexpected(desk_internal_error(tx.error()));
  return std::move(*tx);
}

}  // namespace zizo::server::desk::portal
