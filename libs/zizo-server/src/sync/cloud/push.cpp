#include "handlers.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/departures.hpp"

#include <vector>

namespace zizo::server::sync::cloud {

Reply<api::sync::Pushed> push(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::Push& body) {
  // Refused before any statement, so nothing of the push is written.
  for (const auto& change : body.changes) {
    auto table = api::sync::sync_table_by_name(change.table);
    if (!table || table->cloud_only)
      return std::unexpected(HttpError(422, "ZIZO-SYNC-422", change.table + " is not written on a workstation"));
  }
  std::vector<api::sync::Change> staying;
  std::vector<api::sync::Change> leaving;
  for (const auto& change : body.changes) (leaves_clinic(change) ? leaving : staying).push_back(change);
  auto applied = apply_pulled_changes(tx, staying, workstation.organization_id, workstation.workstation_id);
  if (!applied) return std::unexpected(HttpError(422, "ZIZO-SYNC-422", applied.error()));
  auto departed = apply_departures(tx, leaving, workstation.organization_id);
  if (!departed) return std::unexpected(HttpError(422, "ZIZO-SYNC-422", departed.error()));
  return api::sync::Pushed{*applied + *departed};
}

}  // namespace zizo::server::sync::cloud
