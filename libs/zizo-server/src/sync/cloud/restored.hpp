#pragma once
// A push from a PC whose database was restored from a backup: the backup's
// unpushed changes may be older than what the cloud holds now (the PC pushed
// them before it failed and others wrote the rows since). Such a change is
// not written; the PC gets the cloud's row back in its place.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/log.hpp"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace zizo::server::sync::cloud {

struct RestoredPush {
  std::vector<api::sync::Change> fresh;  // to write
  std::vector<api::sync::Change> stale;  // with the cloud's row as it stands, null when gone from the clinic
};

// Splits `changes` by whether the clinic's log names their row after `since`;
// of those, one whose row only `workstation` changed since (the copy and the
// original of one PC) is written when it was edited after the cloud's row.
std::expected<RestoredPush, std::string> split_restored_push(db::Tx& tx, const std::string& clinic,
                                                             const std::string& workstation, const LogPosition& since,
                                                             std::span<const api::sync::Change> changes);

}  // namespace zizo::server::sync::cloud
