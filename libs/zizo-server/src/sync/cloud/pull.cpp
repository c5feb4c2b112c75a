/*
 * Gives a workstation the next page of its clinic's change log after the position it names, with
 * the changes stored for those entries, the position to go on from and whether more follow. On the
 * way it notes how far the workstation has settled its own pushes.
 */
#include "handlers.hpp"
#include "resent.hpp"
#include "zizo/server/sync/log.hpp"

#include <chrono>

namespace zizo::server::sync::cloud {

Reply<api::sync::StoredPulled> pull(db::Tx& tx, const PairedWorkstation& workstation,
                                    const edge::WithQuery<>& request) {
  // A request without "after" reads from the start of the log.
  LogPosition after{"0", 0};
  if (auto given = request.query.find("after"); given != request.query.end()) {
    auto parsed = parse_position(given->second);
    if (!parsed) return std::unexpected(sync_refusal(400, "Not a log position"));
    after = std::move(*parsed);
  }
  auto page = read_log(tx, workstation.organization_id, after, workstation.workstation_id, kPullPage);
  if (!page) return std::unexpected(internal_error_from_text(page.error()));
  auto changes = stored_changes_for(tx, page->entries, workstation.organization_id);
  if (!changes) return std::unexpected(internal_error_from_text(changes.error()));
  auto named = [&](std::string_view name) -> std::optional<std::string> {
    auto given = request.query.find(std::string(name));
    if (given == request.query.end()) return std::nullopt;
    return given->second;
  };
  // A refusal here, such as the 409 for a superseded epoch, ends the pull, so the page already
  // read is not handed out.
  if (auto noted = note_settled(tx, workstation.workstation_id, named("pushed_to"), named("epoch")); !noted)
    return std::unexpected(std::move(noted.error()));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return api::sync::StoredPulled{std::move(*changes), to_string(page->next), page->more, now.count(),
                                 workstation.schema_version < 2};
}

SyncJob pull_job() { return sync_job(pull); }

}  // namespace zizo::server::sync::cloud
