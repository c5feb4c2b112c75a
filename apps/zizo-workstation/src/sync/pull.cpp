#include "zizo/workstation/sync/pull.hpp"

#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {

std::expected<PulledPage, StepFailure> pull_page(server::db::Pool& pool, const cloud::CloudClient& client) {
  auto stored = sync_state_get(pool, "pulled_to");
  if (!stored) return std::unexpected(stored.error());
  auto pulled = cloud::pull(client, stored->value_or("0.0"));
  if (!pulled) return std::unexpected(pulled.error());
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  RemoteApplied applied;
  if (!pulled->changes.empty()) {
    auto written = apply_remote_changes(*tx, std::move(pulled->changes));
    if (!written) return std::unexpected(written.error());
    applied = std::move(*written);
  }
  if (auto moved = sync_state_set(*tx, "pulled_to", pulled->next); !moved) return std::unexpected(moved.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  log_set_aside(applied.set_aside);
  return PulledPage{pulled->more, pulled->now, pulled->update_wanted};
}

}  // namespace zizo::workstation::sync
