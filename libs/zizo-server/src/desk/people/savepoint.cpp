/*
 * Runs a caller's write between taking a savepoint and releasing it, and tells the caller which
 * stage failed.
 */
#include "savepoint.hpp"

namespace zizo::server::desk::people {

std::expected<void, SavepointFailure> write_in_savepoint(db::Tx& tx, std::string_view name,
                                                         const SavepointWrite& write) {
  if (auto taken = tx.savepoint(name); !taken)
    return std::unexpected(SavepointFailure{SavepointFailure::Stage::Savepoint, std::move(taken.error())});
  auto written = write();
  // The write's own error waits in `written` during the rollback and is moved out afterwards.
  if (!written) {
    (void)tx.rollback_to(name);
    return std::unexpected(SavepointFailure{SavepointFailure::Stage::Write, std::move(written.error())});
  }
  (void)tx.release(name);
  return {};
}

}  // namespace zizo::server::desk::people
