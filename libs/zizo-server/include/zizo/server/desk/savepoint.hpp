#pragma once
// A write that must not fail the request's transaction: it runs inside a
// savepoint of a fixed name, so that its failure undoes only itself. The audit
// writers of the desk areas keep their rows this way ("zizo_records_audit",
// "zizo_wallet_audit", "zizo_tariff_audit", "zizo_people_audit").

#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zizo::server::desk {

// Runs `write` (a callable giving std::expected<T, db::DbError>) inside the
// savepoint `name`, a fixed name of the caller, never input: released after a
// success, rolled back to after a failure, so the transaction stays usable
// either way. Gives what `write` gave; the savepoint's own error when it could
// not be taken (the transaction had already failed), and then `write` did not
// run. The outcomes of the release and of the rollback are not the caller's
// concern: a failed one leaves the transaction failed, which its commit finds.
template <class Write>
std::expected<std::invoke_result_t<Write&>, db::DbError> in_savepoint(db::Tx& tx, std::string_view name,
                                                                      Write&& write) {
  if (auto taken = tx.savepoint(name); !taken) return std::unexpected(std::move(taken.error()));
  auto result = std::invoke(write);
  if (result) {
    (void)tx.release(name);
  } else {
    (void)tx.rollback_to(name);
  }
  return result;
}

}  // namespace zizo::server::desk
