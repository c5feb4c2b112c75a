#pragma once
// A write undone alone when it fails: run under a savepoint of its own, so the
// request's earlier changes stay and its transaction stays usable.

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <functional>
#include <string_view>

namespace zizo::server::desk::people {

// Why the write is not there.
struct SavepointFailure {
  enum class Stage {
    Savepoint,  // the savepoint could not be taken: nothing was tried or undone
    Write,      // the write failed and was rolled back to the savepoint
  };
  Stage stage;
  db::DbError error;
};

using SavepointWrite = std::function<std::expected<void, db::DbError>()>;

// Takes savepoint `name`, runs `write`, and releases the savepoint or rolls
// back to it. A failed release leaves the write in place and counts as
// success; a failed rollback is not reported beyond the write's own failure.
// Either leaves the transaction as the failure left it: a transaction the
// database broke fails at commit.
std::expected<void, SavepointFailure> write_in_savepoint(db::Tx& tx, std::string_view name,
                                                         const SavepointWrite& write);

}  // namespace zizo::server::desk::people
