#pragma once
// Bringing the cloud's changes into this workstation's clinic database, page
// by page: each page's rows and the new `pulled_to` are written in one
// transaction, so a page is applied with its position or not at all. While a
// page is written the next one is already asked for (at most one page ahead),
// so the cloud's read and this PC's write overlap. A change the database
// refuses is set aside and the page goes on (apply_remote.hpp), so no row
// holds back the pulls after it. Blocking, with cloud calls: run it on the
// slow pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace zizo::workstation::sync {

struct PulledPage {
  bool more = false;           // another page is waiting
  std::int64_t now = 0;        // the cloud's clock, seconds since 1970
  bool update_wanted = false;  // the cloud wants this PC on a newer version
};

// No page is asked for once a call has run this long, so a round that catches
// up on a long backlog still ends soon enough to renew the lease.
inline constexpr std::chrono::seconds kPullBudget{10};

// The pages after `pulled_to` ("0.0" when absent) while the cloud says more
// wait, until kPullBudget has run; what the last page written said. The first
// failure (the cloud unreachable, a failure of the moment) leaves `pulled_to`
// after the last page written; a failed fetch of a page asked ahead only ends
// the call (the next round asks again), and a page that fails to be written
// drops the one asked ahead.
std::expected<PulledPage, StepFailure> pull_page(server::db::Pool& pool, const cloud::CloudClient& client);

}  // namespace zizo::workstation::sync
