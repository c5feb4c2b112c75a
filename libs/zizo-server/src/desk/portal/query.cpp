#include "portal.hpp"
#include "queries.hpp"

#include "zizo/server/desk/portal/transaction.hpp"
#include "zizo/server/state.hpp"

#include <chrono>
#include <cstdint>

namespace zizo::server::desk {

std::expected<api::desk::portal::PortalAnswer, ApiError> run(PortalContext& ctx,
                                                             const api::desk::portal::PortalQuery& query) {
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(ctx.state.config.clock().time_since_epoch()).count();
  auto tx = portal::portal_service_tx(ctx.state);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto answered = std::visit([&](const auto& q) { return portal::answer(*tx, ctx.state.signing_secret, now_ms, q); },
                             static_cast<const api::desk::portal::PortalQuery::variant&>(query));
  // Refusals are committed as well, so every answer waits for the commit: a
  // read that failed inside the transaction (a confirmation look-up) leaves it
  // aborted, and the commit then answers Internal.
  if (auto committed = tx->commit(); !committed) return std::unexpected(desk_internal_error(committed.error()));
  return answered;
}

}  // namespace zizo::server::desk
