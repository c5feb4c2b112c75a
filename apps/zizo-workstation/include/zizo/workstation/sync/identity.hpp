#pragma once
// A clinic database that is not the one the sync state describes: restored
// from a dump, its data folder put back from a copy, its disk cloned. Its log
// positions no longer follow what the cloud has written from this
// workstation, its number blocks may have been used since, and rows may be
// missing. A dump is noticed at start by the database's identity (the
// cluster's system identifier and the change log's relation id, kept in the
// sync state); a copy put back or a clone keeps that identity, and the cloud
// tells it by refusing a push or pull of a log that went back. Either way the
// database starts over as a restored one. A database still on an epoch the
// cloud has since replaced (the original of a cloned disk, a folder put back
// twice) is refused for good: it is marked superseded and stops serving.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::workstation::sync {

// The sync state key of a restored database: the cloud's log position its
// data had pulled to, kept until its unpushed changes are all pushed.
inline constexpr std::string_view kRestoredFrom = "restored_from";
// The sync state key of this database's epoch, made anew each time it starts
// over and named with its pushes and pulls, so that the cloud refuses another
// database of this workstation that did not (a clone) rather than the two
// starting over in turn. None before the first.
inline constexpr std::string_view kEpoch = "sync_epoch";
// The sync state key of a database whose epoch the cloud has replaced with
// another database's of this workstation: the sentence the cloud refuses it
// with, which its desks are told. Gone once the database starts over.
inline constexpr std::string_view kSuperseded = "superseded";

// On the caller's transaction: `restored_from` set to `pulled_to` (kept when
// a restore is still under way, whose position lies further back), every log
// entry re-stamped with this transaction, `pushed_to` "0.0", `pulled_to`
// removed (the next round copies the clinic again, keeping the unpushed rows
// and removing those the cloud no longer has), every number block deleted,
// a new epoch and `superseded` removed.
std::expected<void, std::string> start_over_as_restored(server::db::Tx& tx);

// When the stored identity differs from the database's, starts it over in
// the transaction that stores the identity. True when the database was
// restored. Blocking.
std::expected<bool, std::string> check_database_identity(server::db::Pool& pool);

// A push's or a pull's failure as the round's. When the cloud refused this
// log as lying behind what it has written from this workstation, the database
// first starts over, and the log says so; the failure is then what kept it
// from starting over, if anything did. When it refused this database's epoch
// as superseded, its sentence is kept as `superseded` (the log says so the
// first time). Blocking.
StepFailure cloud_step_failure(server::db::Pool& pool, cloud::Failure failure);

}  // namespace zizo::workstation::sync
