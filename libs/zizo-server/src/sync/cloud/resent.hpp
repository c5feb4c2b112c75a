#pragma once
// A push sent again after its reply was lost: the cloud keeps, per
// workstation, the last position of the workstation's log it has written, in
// the push's own transaction, and answers a change at or before it as written
// without writing it again, so that what the clinic changed since stands. A
// restored database's log starts over: its push resets the mark, and the
// restore's own rule (restored.hpp) keeps it from writing over newer rows.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::sync::cloud {

struct ResentPush {
  std::vector<bool> written_before;  // by the push's changes' places
  std::uint64_t resent = 0;          // how many of them
  std::optional<std::string> written_to;
};

// Locks the workstation's mark until the transaction ends, so that a push
// sent again while the first is still being written waits for it; marks the
// changes written before and moves the mark past the push. None, and no
// statement, for a push that names no position and is not a restored
// database's (an earlier workstation's). A position that cannot be read is
// refused with 400.
std::expected<std::optional<ResentPush>, HttpError> sort_out_resent(db::Tx& tx, const std::string& workstation,
                                                                    const api::sync::Push& body);

}  // namespace zizo::server::sync::cloud
