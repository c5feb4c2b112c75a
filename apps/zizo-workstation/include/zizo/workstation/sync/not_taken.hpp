#pragma once
// A PC the cloud takes nothing from: a copy of its database that another copy
// of the same workstation replaced (a data folder put back, a cloned disk),
// or a PC whose pairing the cloud ended. What its desks save there would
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
  // The code of the refusals in the hosted style: api::sync::kEpochSuperseded
  // or kWorkstationRevoked.
  std::string reason;
  // What desks, windows and the status page are told.
  std::string sentence;
  friend bool operator==(const NotTaken&, const NotTaken&) = default;
};

inline constexpr std::string_view kWorkstationRevoked = "workstation_revoked";

// What a PC whose pairing the cloud ended tells its desks.
extern const std::string_view kRevokedSentence;

// Whether the cloud refused this PC's token: the gate's 401, on whatever route.
bool token_refused(const StepFailure& failure);

// What the database records: the cloud's sentence of a superseded copy, else
// the revoked PC's; nothing for a PC the cloud takes. Blocking.
std::expected<std::optional<NotTaken>, std::string> not_taken(server::db::Pool& pool);

}  // namespace zizo::workstation::sync
