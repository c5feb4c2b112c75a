#include "zizo/server/db/transaction.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/text.hpp"

#include <stdexcept>
#include <string>

namespace zizo::server::db {
namespace {

constexpr std::string_view kBegin = "begin";
constexpr std::string_view kBeginSnapshot = "begin isolation level repeatable read";
constexpr std::string_view kCommit = "commit";

// A COMMIT whose connection failed may have taken or not: told as such,
// never as a failure of the work that a caller may take for nothing done.
DbError failed_at_commit(DbError error) {
  if (std::string_view(error.sqlstate).starts_with("08")) error.sqlstate = kCommitUnknown;
  return error;
}

void log_found_broken(const Pool& pool) {
  log::warn(pool.options().log_target, "db: a pooled connection was found closed; starting again on another");
}

}  // namespace

Tx::Tx(Lease lease, std::optional<Setup> setup) : lease_(std::move(lease)), setup_(std::move(setup)) {}

Tx::Tx(Tx&& other) noexcept
    : lease_(std::move(other.lease_)),
      setup_(std::move(other.setup_)),
      phase_(std::exchange(other.phase_, Phase::Ended)),
      committed_(other.committed_),
      start_failure_(std::move(other.start_failure_)),
      commit_failure_(std::move(other.commit_failure_)) {}

std::expected<Tx, DbError> Tx::begin(Pool& pool) { return begin(pool, Setup{}, Start::WithFirstStatement); }

std::expected<Tx, DbError> Tx::begin(Pool& pool, std::string_view setup) {
  return begin_with(pool, [&](const Connection&) -> std::expected<std::string, DbError> { return std::string(setup); });
}

std::expected<Tx, DbError> Tx::begin_with(Pool& pool, const SetupWriter& setup) {
  for (auto check : {Pool::Check::WhenDue, Pool::Check::Always}) {
    auto lease = pool.acquire(check);
    if (!lease) return std::unexpected(lease.error());
    auto written = setup(**lease);
    if (!written) return std::unexpected(written.error());
    std::string script(kBegin);
    if (!written->empty()) {
      script += ";\n";
      script += *written;
    }
    auto ok = (*lease)->exec_script(script);
    if (ok) {
      Tx tx(std::move(*lease), std::nullopt);
      tx.phase_ = Phase::Open;
      return tx;
    }
    lease->discard();
    // Nothing in BEGIN and a setup saves data: a connection found broken is
    // worth one more try on another.
    if (!(*lease)->broken() || check == Pool::Check::Always) return std::unexpected(ok.error());
    log_found_broken(pool);
  }
  return std::unexpected(DbError{kConnectionFailure, "no connection"});
}

std::expected<Tx, DbError> Tx::begin(Pool& pool, Setup setup, Start start) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error());
  std::optional<Setup> kept;
  if (!setup.sql.empty() || setup.one_snapshot) kept = std::move(setup);
  Tx tx(std::move(*lease), std::move(kept));
  if (start == Start::Now) {
    if (auto begun = tx.send({}, false); !begun) return std::unexpected(std::move(begun.error()));
  }
  return tx;
}

Tx::~Tx() {
  if (phase_ == Phase::Open) rollback();
}

std::expected<std::vector<Result>, DbError> Tx::send(std::span<const Statement> statements, bool then_commit) {
  if (start_failure_) return std::unexpected(*start_failure_);
  const bool starting = phase_ == Phase::Unsent;
  std::vector<Statement> batch;
  batch.reserve(statements.size() + 3);
  if (starting) {
    batch.push_back({setup_ && setup_->one_snapshot ? kBeginSnapshot : kBegin});
    if (setup_ && !setup_->sql.empty()) batch.push_back({setup_->sql, setup_->params});
  }
  const std::size_t first = batch.size();
  batch.insert(batch.end(), statements.begin(), statements.end());
  if (then_commit) batch.push_back({kCommit});

  auto sent = lease_->run_batch(batch);
  // The first round trip of a transaction saves nothing unless it holds
  // COMMIT: when it finds the connection broken, it is sent again on another.
  if (!sent && starting && !then_commit && lease_->broken()) {
    Pool& pool = lease_.pool();
    log_found_broken(pool);
    {
      // Its slot is freed before another is asked for: the pool may have no other.
      Lease broken = std::move(lease_);
      broken.discard();
    }
    auto fresh = pool.acquire(Pool::Check::Always);
    if (!fresh) {
      phase_ = Phase::Ended;
      start_failure_ = fresh.error();
      return std::unexpected(fresh.error());
    }
    lease_ = std::move(*fresh);
    sent = lease_->run_batch(batch);
  }
  // A broken connection stays Open: committing it fails, as it must.
  phase_ = lease_->idle() ? Phase::Ended : Phase::Open;

  if (!sent) {
    const BatchFailure& failure = sent.error();
    if (starting && failure.index < first) start_failure_ = failure.error;
    if (then_commit) {
      const bool at_commit = failure.index == batch.size() - 1;
      if (at_commit) lease_.discard();
      commit_failure_ = at_commit ? failed_at_commit(failure.error) : failure.error;
      return std::unexpected(*commit_failure_);
    }
    return std::unexpected(failure.error);
  }
  auto& results = *sent;
  if (then_commit) {
    // A transaction that failed earlier answers COMMIT with ROLLBACK: nothing was saved.
    if (results.back().command_tag() != "COMMIT") {
      commit_failure_ = DbError{kCommitRolledBack, "the transaction was rolled back instead of committed"};
      return std::unexpected(*commit_failure_);
    }
    committed_ = true;
  }
  std::vector<Result> asked;
  asked.reserve(statements.size());
  for (std::size_t i = first; i < first + statements.size(); ++i) asked.push_back(std::move(results[i]));
  return asked;
}

std::expected<Result, DbError> Tx::exec(std::string_view sql, std::span<const Param> params) {
  const Statement statement{sql, params};
  auto results = send({&statement, 1}, false);
  if (!results) return std::unexpected(std::move(results.error()));
  return std::move(results->front());
}

std::expected<std::vector<Result>, DbError> Tx::pipeline(std::span<const Queued> statements) {
  std::vector<Statement> batch;
  batch.reserve(statements.size());
  for (const auto& statement : statements) batch.push_back({statement.sql, statement.params});
  return send(batch, false);
}

std::expected<Result, DbError> Tx::exec_and_commit(std::string_view sql, std::span<const Param> params) {
  const Statement statement{sql, params};
  auto results = send({&statement, 1}, true);
  if (!results) return std::unexpected(std::move(results.error()));
  return std::move(results->front());
}

std::expected<void, DbError> Tx::exec_script(std::string_view sql) {
  // A script travels on its own, in the simple protocol: a waiting BEGIN goes first.
  if (phase_ == Phase::Unsent) {
    if (auto begun = send({}, false); !begun) return std::unexpected(std::move(begun.error()));
  } else if (start_failure_) {
    return std::unexpected(*start_failure_);
  }
  auto done = lease_->exec_script(sql);
  phase_ = lease_->idle() ? Phase::Ended : Phase::Open;
  return done;
}

std::expected<void, DbError> Tx::run_command(const std::string& sql) {
  auto done = exec(sql);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<void, DbError> Tx::savepoint(std::string_view name) {
  return run_command("savepoint " + server::quote_ident(name));
}

std::expected<void, DbError> Tx::release(std::string_view name) {
  return run_command("release savepoint " + server::quote_ident(name));
}

std::expected<void, DbError> Tx::rollback_to(std::string_view name) {
  return run_command("rollback to savepoint " + server::quote_ident(name));
}

std::expected<void, DbError> Tx::commit() {
  if (committed_) return {};
  if (auto failure = start_failure_ ? start_failure_ : commit_failure_) {
    rollback();
    return std::unexpected(std::move(*failure));
  }
  if (phase_ == Phase::Unsent) {
    // Nothing was sent, so there is nothing to save.
    phase_ = Phase::Ended;
    committed_ = true;
    return {};
  }
  if (phase_ == Phase::Ended) return {};
  phase_ = Phase::Ended;
  auto result = lease_->exec(kCommit);
  if (!result) {
    lease_.discard();
    commit_failure_ = failed_at_commit(result.error());
    return std::unexpected(*commit_failure_);
  }
  // A transaction that failed earlier answers COMMIT with ROLLBACK: nothing was saved.
  if (result->command_tag() != "COMMIT") {
    commit_failure_ = DbError{kCommitRolledBack, "the transaction was rolled back instead of committed"};
    return std::unexpected(*commit_failure_);
  }
  committed_ = true;
  return {};
}

void Tx::rollback() {
  if (phase_ != Phase::Open) {
    phase_ = Phase::Ended;
    return;
  }
  phase_ = Phase::Ended;
  if (!lease_->exec("rollback")) lease_.discard();
}

Connection& Tx::connection() {
  if (phase_ == Phase::Unsent) (void)send({}, false);
  // Only a start that found its connection broken and no other leaves none.
  if (!lease_)
    throw std::logic_error("the transaction has no connection: " + start_failure_.value_or(DbError{}).message);
  return *lease_;
}

}  // namespace zizo::server::db
