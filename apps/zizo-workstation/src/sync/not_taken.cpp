/*
 * Recognises the cloud's refusals of this PC as a whole, keeps what must outlast a round in the
 * sync state, and turns it into a code and a sentence. The predicates sort a StepFailure,
 * keep_another_copy stores the cloud's own words, and not_taken reads the stored reasons back in a
 * fixed order, so that one answer is given even when several are set.
 */
#include "zizo/workstation/sync/not_taken.hpp"

#include "zizo/api/sync/change.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";

}  // namespace

// The disconnect it names makes the sealed backup of the whole database
// before anything is cleared.
const std::string_view kRevokedSentence =
    "The Ostrel cloud no longer takes this PC as the clinic's workstation (its pairing was ended at Ostrel), so it "
    "takes nothing from it: work saved on it would reach neither the cloud nor the clinic's other PCs. Use the "
    "clinic's PC that serves. To use this PC again, an administrator disconnects it on its page "
    "/workstation/disconnect: everything saved on it is kept in a sealed backup in the backups folder of its data "
    "folder, which zizo-workstation open-backup opens so that its work can be entered again at the PC that serves, "
    "and this PC can then be set up again.";

// A fixed answer that reads no state; not_taken never returns it, so the caller has to know the
// role.
NotTaken standing_by() {
  return NotTaken{std::string(kStandingBy),
                  "This PC stands by: another PC of the clinic serves its desks, and this one takes over only when "
                  "neither that PC nor the Ostrel cloud answers. Use the clinic's PC that serves."};
}

bool token_refused(const StepFailure& failure) { return failure.refused_with(401); }

// 409 alone does not tell the cases apart, so the details decide. The status is tested first
// because cloud() is dereferenced after it.
bool another_copy_syncs(const StepFailure& failure) {
  return failure.refused_with(409) && failure.cloud()->details == api::sync::kAnotherCopySyncs;
}

// The failure must carry a cloud answer: cloud() is dereferenced without a check.
void keep_another_copy(server::db::Pool& pool, const StepFailure& failure) {
  const auto& sentence = failure.cloud()->message;
  auto kept = sync_state_get(pool, kAnotherCopy);
  // Writes nothing when the state cannot be read or already holds this very sentence, so a refusal
  // repeated each round costs one read.
  if (!kept || *kept == sentence) return;
  if (!sync_state_set(pool, kAnotherCopy, sentence)) return;
  // `kept` is the value from before the write: only the first refusal is logged, and a reworded
  // sentence replaces the old one silently.
  if (!*kept)
    log::warn(kLog,
              "sync: another copy of this workstation syncs from another machine and the cloud takes nothing from "
              "this one: this PC stands by and refuses its desks' work");
}

// The first reason found wins: superseded, then another copy, then revoked. A failed read is
// returned as an error, never as none, so that it cannot pass for a PC whose work is taken.
std::expected<std::optional<NotTaken>, std::string> not_taken(server::db::Pool& pool) {
  auto superseded = sync_state_get(pool, kSuperseded);
  if (!superseded) return std::unexpected(superseded.error());
  if (*superseded) return NotTaken{std::string(api::sync::kEpochSuperseded), std::move(**superseded)};
  auto another = sync_state_get(pool, kAnotherCopy);
  if (!another) return std::unexpected(another.error());
  if (*another) return NotTaken{std::string(api::sync::kAnotherCopySyncs), std::move(**another)};
  auto revoked = sync_state_get(pool, kRevoked);
  if (!revoked) return std::unexpected(revoked.error());
  // Only "1" counts here, while for the two above any stored value does, as it is itself the
  // sentence shown.
  if (*revoked == std::optional<std::string>("1"))
    return NotTaken{std::string(kWorkstationRevoked), std::string(kRevokedSentence)};
  return std::nullopt;
}

}  // namespace zizo::workstation::sync
