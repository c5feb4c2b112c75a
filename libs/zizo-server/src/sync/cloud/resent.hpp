#pragma once
// A push sent again after its reply was lost, told from a log that went back.
// The cloud keeps, per workstation, the last position of the workstation's
// log it has written (the mark), how far the workstation has said it settled
// its log, and a digest of each change written beyond that, all in the push's
// own transaction. A change at or before the mark is answered as written,
// and not written again, only when it is the very change written at its
// position; any other is a log that went back (a data folder put back from a
// copy, a cloned disk), refused with 409 so that the workstation starts over
// as a restored database. A workstation that settled further before, or whose
// epoch another database of the same workstation has since replaced, is
// refused too. A restored database's first push brings a new epoch and
// starts the mark over; the restore's own rule (restored.hpp) keeps it from
// writing over newer rows. An earlier workstation names no settled position
// and no epoch: its restored pushes start the mark over, as they always did.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"
#include "zizo/server/sync/log.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::sync::cloud {

// The positions a push names, read before any statement: each as the log
// writes one, strictly ascending after the settled position (400 otherwise).
struct PushPositions {
  std::vector<std::optional<LogPosition>> changes;  // by the push's changes' places
  std::optional<LogPosition> pushed_to;
  std::optional<LogPosition> restored_from;
  bool any = false;  // a change names one
};
std::expected<PushPositions, HttpError> read_push_positions(const api::sync::Push& body);

struct ResentPush {
  std::vector<bool> written_before;  // by the push's changes' places
  std::uint64_t resent = 0;          // how many of them
  std::optional<std::string> written_to;
};

// Locks the workstation's mark until the transaction ends, so that a push
// sent again while the first is still being written waits for it; marks the
// changes written before, records the others' digests and moves the mark
// past the push. None, and no statement, for a push that names no position,
// no settled position and is not a restored database's (an earlier
// workstation's). A log that went back and a superseded epoch are refused
// with 409 and the reasons of change.hpp.
std::expected<std::optional<ResentPush>, HttpError> sort_out_resent(db::Tx& tx, const std::string& workstation,
                                                                    const api::sync::Push& body,
                                                                    const PushPositions& positions);

// A pull names how far the workstation has settled its log, and its epoch:
// refused as a push would be when either went back or was superseded;
// otherwise the digests up to it are forgotten. Run after the pull's read,
// so that its writes hold back no other reader's log bound while it reads.
// No statement for a pull that names no settled position.
std::expected<void, HttpError> note_settled(db::Tx& tx, const std::string& workstation,
                                            const std::optional<std::string>& pushed_to,
                                            const std::optional<std::string>& epoch);

// An unpair names the epoch its database syncs under: refused with 409 and
// epoch_superseded when the workstation's mark holds another, since then
// another copy of its database syncs as this workstation (an earlier PC,
// which names none, is refused alike: it cannot be told from such a copy).
// Locks the mark as a push does, so that a restore's first push cannot start
// it over under a new epoch meanwhile. No mark yet: nothing to tell apart.
std::expected<void, HttpError> check_unpair_epoch(db::Tx& tx, const std::string& workstation,
                                                  const std::optional<std::string>& epoch);

}  // namespace zizo::server::sync::cloud
