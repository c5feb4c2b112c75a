#include "zizo/server/db/transaction.hpp"

#include "zizo/server/text.hpp"

#include <string>

namespace zizo::server::db {

std::expected<Tx, DbError> Tx::begin(Pool& pool) { return begin(pool, {}); }

std::expected<Tx, DbError> Tx::begin(Pool& pool, std::string_view setup) {
  return begin_with(pool, [&](const Connection&) -> std::expected<std::string, DbError> { return std::string(setup); });
}

std::expected<Tx, DbError> Tx::begin_with(Pool& pool, const SetupWriter& setup) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  auto written = setup(**lease);
  if (!written) return std::unexpected(written.error());
  std::string script = "begin";
  if (!written->empty()) {
    script += ";\n";
    script += *written;
  }
  if (auto ok = (*lease)->exec_script(script); !ok) {
    lease->discard();
    return std::unexpected(ok.error());
  }
  return Tx(std::move(*lease));
}

Tx::~Tx() {
  if (open_) rollback();
}

std::expected<void, DbError> Tx::savepoint(std::string_view name) {
  return lease_->exec_script("savepoint " + server::quote_ident(name));
}

std::expected<void, DbError> Tx::release(std::string_view name) {
  return lease_->exec_script("release savepoint " + server::quote_ident(name));
}

std::expected<void, DbError> Tx::rollback_to(std::string_view name) {
  return lease_->exec_script("rollback to savepoint " + server::quote_ident(name));
}

std::expected<void, DbError> Tx::commit() {
  open_ = false;
  auto result = lease_->exec("commit");
  if (!result) {
    lease_.discard();
    return std::unexpected(result.error());
  }
  // A transaction that failed earlier answers COMMIT with ROLLBACK: nothing was saved.
  if (result->command_tag() != "COMMIT") {
    return std::unexpected(DbError{kCommitRolledBack, "the transaction was rolled back instead of committed"});
  }
  return {};
}

void Tx::rollback() {
  if (!open_) return;
  open_ = false;
  if (!lease_->exec("rollback")) lease_.discard();
}

}  // namespace zizo::server::db
