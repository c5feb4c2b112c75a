#include "zizo/workstation/sync/not_taken.hpp"

#include "zizo/api/sync/change.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {

// The disconnect it names makes the sealed backup of the whole database
// before anything is cleared.
const std::string_view kRevokedSentence =
    "The Ostrel cloud no longer takes this PC as the clinic's workstation (its pairing was ended at Ostrel), so it "
    "takes nothing from it: work saved on it would reach neither the cloud nor the clinic's other PCs. Use the "
    "clinic's PC that serves. To use this PC again, an administrator disconnects it on its page "
    "/workstation/disconnect: everything saved on it is kept in a sealed backup in the backups folder of its data "
    "folder, which zizo-workstation open-backup opens so that its work can be entered again at the PC that serves, "
    "and this PC can then be set up again.";

bool token_refused(const StepFailure& failure) { return failure.refused_with(401); }

std::expected<std::optional<NotTaken>, std::string> not_taken(server::db::Pool& pool) {
  auto superseded = sync_state_get(pool, kSuperseded);
  if (!superseded) return std::unexpected(superseded.error());
  if (*superseded) return NotTaken{std::string(api::sync::kEpochSuperseded), std::move(**superseded)};
  auto revoked = sync_state_get(pool, kRevoked);
  if (!revoked) return std::unexpected(revoked.error());
  if (*revoked == std::optional<std::string>("1"))
    return NotTaken{std::string(kWorkstationRevoked), std::string(kRevokedSentence)};
  return std::nullopt;
}

}  // namespace zizo::workstation::sync
