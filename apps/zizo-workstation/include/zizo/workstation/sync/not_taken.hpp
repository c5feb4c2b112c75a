#pragma once
// A PC the cloud takes nothing from: a copy of its database that another copy
// of the same workstation replaced (a data folder put back, a cloned disk),
// a copy on another machine while the copy the cloud takes still syncs (a
// disk or data folder copied and started beside the PC that serves), or a PC
// whose pairing the cloud ended. What its desks save there would
// reach neither the cloud nor the clinic's other PCs, so it stands by,
// refuses its desks' work with a sentence that says why and what to do, and
// says it on /health and its status page, while the PC the cloud takes
// serves.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::sync {

struct NotTaken {
  // The code of the refusals in the hosted style: api::sync::kEpochSuperseded,
  // api::sync::kAnotherCopySyncs or kWorkstationRevoked.
  std::string reason;
  // What desks, windows and the status page are told.
  std::string sentence;
  friend bool operator==(const NotTaken&, const NotTaken&) = default;
};

inline constexpr std::string_view kWorkstationRevoked = "workstation_revoked";

// What a PC whose pairing the cloud ended tells its desks.
extern const std::string_view kRevokedSentence;

// A PC standing by while another PC of the clinic serves its desks is
// answered alike (its administrator's pages, never its desks' work), under a
// reason of its own that the cloud never gives: its role, not the cloud's
// refusal, decides it.
inline constexpr std::string_view kStandingBy = "standing_by";
NotTaken standing_by();

// The sync state key of a copy the cloud refused because another copy of
// this workstation on another machine syncs: the cloud's sentence. Gone once
// the cloud takes this copy again.
inline constexpr std::string_view kAnotherCopy = "another_copy";

// Whether the cloud refused this PC's token: the gate's 401, on whatever route.
bool token_refused(const StepFailure& failure);

// Whether the cloud's gate refused this copy for another copy's sake (409
// api::sync::kAnotherCopySyncs), on whatever route.
bool another_copy_syncs(const StepFailure& failure);

// Keeps the sentence of that refusal as kAnotherCopy (the log says so the
// first time); every failure is passed over. Blocking.
void keep_another_copy(server::db::Pool& pool, const StepFailure& failure);

// What the database records: the cloud's sentence of a superseded copy, else
// of a copy refused for another's sake, else the revoked PC's; nothing for a
// PC the cloud takes. Blocking.
std::expected<std::optional<NotTaken>, std::string> not_taken(server::db::Pool& pool);

}  // namespace zizo::workstation::sync
