#pragma once
// The first copy of a paired workstation's clinic: every synced table paged
// from the cloud's snapshot, each page in a transaction of its own; setting
// `pulled_to` at the end marks the copy as made. Two tables are copied at a
// time, so that the next page of one is asked while a page of the other is
// written; a table's next page is asked only once its page before is
// written. A row the database refuses is set aside, as in a pull. Blocking,
// with cloud calls: run it on the slow pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <expected>
#include <string>

namespace zizo::workstation::sync {

// Nothing, or the first failure; the pages written before
// it stay, and the next copy starts over.
std::expected<void, StepFailure> copy_clinic(server::db::Pool& pool, const cloud::CloudClient& client);

}  // namespace zizo::workstation::sync
