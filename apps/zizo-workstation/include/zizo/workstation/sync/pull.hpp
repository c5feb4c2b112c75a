#pragma once
// Bringing one page of the cloud's changes into this workstation's clinic
// database: the rows and the new `pulled_to` are written in one transaction,
// so a page is applied with its position or not at all. A change the
// database refuses is set aside and the page goes on (apply_remote.hpp), so
// no row holds back the pulls after it. Blocking, with a cloud call: run it
// on the slow pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace zizo::workstation::sync {

struct PulledPage {
  bool more = false;           // another page is waiting
  std::int64_t now = 0;        // the cloud's clock, seconds since 1970
  bool update_wanted = false;  // the cloud wants this PC on a newer version
};

// One page after `pulled_to` ("0.0" when absent); the first failure (the cloud unreachable, a failure of the moment),
// which leaves `pulled_to` where it was.
std::expected<PulledPage, StepFailure> pull_page(server::db::Pool& pool, const cloud::CloudClient& client);

}  // namespace zizo::workstation::sync
