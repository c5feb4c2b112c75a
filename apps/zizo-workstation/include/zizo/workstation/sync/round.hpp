#pragma once
// One round of a paired workstation's exchange with the cloud: the first
// copy, the clinic key, the number blocks, one push and one pull page, then
// always the lease request with this PC's report, whose answer decides the
// role. Blocking, with cloud calls: run it on the slow pool.

#include "zizo/api/sync/cloud.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/sync/clock.hpp"
#include "zizo/workstation/sync/role.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <expected>
#include <optional>
#include <string>

namespace zizo::workstation::sync {

struct RoundOutcome {
  // Work is waiting (run the next round soon), or the first failure.
  std::expected<bool, StepFailure> more;
  // The lease reply's `yours`, when the cloud answered the lease request.
  std::optional<bool> yours;
};

RoundOutcome run_round(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role,
                       const SyncClock& clock);

// This PC's state for the cloud's overview; every reading falls back on its own.
api::sync::PcReport pc_report(server::db::Pool& pool, std::int64_t clock);

// "{LAN address}:{plain-HTTP port}", none without a LAN address.
std::optional<std::string> lan_text();

}  // namespace zizo::workstation::sync
