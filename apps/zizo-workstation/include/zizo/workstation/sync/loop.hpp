#pragma once
// The sync loop of a serve process: one round after another, paced, the
// failed round recorded for the status page, a refused token marked as
// revoked, and the takeover rules of the clinic's serving PC.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/sync/clock.hpp"
#include "zizo/workstation/sync/role.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace zizo::workstation::sync {

inline constexpr std::chrono::seconds kLeaseLapse{120};

// When the cloud last answered a lease request, when the serving PC was last
// found on the network, and when the cloud last gave this PC the lease; all
// on the monotonic clock.
struct Takeover {
  SyncClock::Monotonic cloud;
  SyncClock::Monotonic holder;
  SyncClock::Monotonic yours;
};

// A standby PC takes over when neither the cloud nor the serving PC answered
// for the lease's lapse.
bool take_over_due(const Takeover& timers, SyncClock::Monotonic now);

// A serving PC without the lease for the lapse asks whether to stand by:
// "stand by" when the cloud answered meanwhile (and did not give it), "look"
// when it did not (stand by only if another PC of the clinic serves), "keep".
enum class LeaseCheck { keep, look, stand_by };
LeaseCheck serving_check(const Takeover& timers, SyncClock::Monotonic now);

// Logs the failure, shows it on the status page and, when the cloud refused
// this PC's token (401), marks the PC as revoked. Blocking.
void record_failed_round(server::db::Pool& pool, serve::SyncStatus& status, const StepFailure& failure);

// Never returns.
boost::asio::awaitable<void> sync_loop(server::Runtime& runtime, std::shared_ptr<server::db::Pool> pool,
                                       std::shared_ptr<serve::SyncStatus> status, RoleSignal::Writer role,
                                       SyncClock clock);

}  // namespace zizo::workstation::sync
