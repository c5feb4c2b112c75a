#pragma once
// Sending the cloud what the desks changed on this workstation: one page of
// the local change log after `pushed_to`, and on the cloud's confirmation
// `pushed_to` moved and the handled entries deleted. Each change names its
// place in the log, and each push `pushed_to` and the database's epoch, so
// that the cloud writes a change sent again after a lost reply only once and
// tells a log that went back, which then starts over as a restored database
// (identity.hpp). A change the cloud will never take is set aside in
// public.zizo_sync_parked so that it holds back no later change; one it could
// not write for the moment is sent again in the next round, and the batches
// answered before it stand. After a restore (identity.hpp) the push names
// `restored_from`, and a change of a row the cloud changed since is set aside
// in its turn while the cloud's row is written here. A visit or person the
// cloud refuses for its number (another clinic's row took it first, or no
// block of the clinic holds it) stops the push there: this PC's rows whose
// numbers other rows hold get new ones, what names them following
// (numbers_taken.hpp), and the next round sends them. Blocking, with cloud
// calls: run it on the slow pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace zizo::workstation::sync {

inline constexpr std::int64_t kPushPage = 500;
// The cloud reads bodies of up to 20 MiB.
inline constexpr std::size_t kPushBatchBytes = 16 * 1024 * 1024;

// True when the page read was full, so more entries may be waiting; or the
// first failure, which leaves `pushed_to` and the log as they were but for
// the batches the cloud answered before it.
std::expected<bool, StepFailure> push_changes(server::db::Pool& pool, const cloud::CloudClient& client);

}  // namespace zizo::workstation::sync
