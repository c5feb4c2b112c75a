#pragma once
// A transaction on a pooled connection: it rolls back unless committed, and a
// COMMIT that the server answers with ROLLBACK is a failure.
//
// Its BEGIN and setup statement ride with its first statement when asked to
// (Start::WithFirstStatement), so a request that reads one row costs one round
// trip with exec_and_commit/query_and_commit, and two with commit(). Statements
// that repeat are prepared once per connection. A connection found broken by
// the first round trip, before anything that could save data was sent, is
// dropped and the round trip sent again on another.

#include "zizo/server/db/pool.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::db {

// When a transaction's BEGIN and setup are sent.
enum class Start {
  Now,                 // by begin, in a round trip of their own: begin returns their failure
  WithFirstStatement,  // with the first statement: their failure is that statement's, and start_failure()
};

// The statement that sets a transaction up (role, settings local to it).
struct Setup {
  std::string sql;
  std::vector<Param> params;
  // REPEATABLE READ: every statement of the transaction sees the database as
  // its first one did (a read of many tables that must agree).
  bool one_snapshot = false;
};

class Tx {
 public:
  // BEGIN goes with the first statement.
  static std::expected<Tx, DbError> begin(Pool& pool);
  // Opens the transaction and runs `setup` (role, settings) in the same round trip.
  static std::expected<Tx, DbError> begin(Pool& pool, std::string_view setup);
  // The same, with the setup written for the leased connection, so that literals
  // in it are quoted with that connection's rules.
  using SetupWriter = std::function<std::expected<std::string, DbError>(const Connection&)>;
  static std::expected<Tx, DbError> begin_with(Pool& pool, const SetupWriter& setup);
  // A setup statement with bound parameters, sent when `start` says.
  static std::expected<Tx, DbError> begin(Pool& pool, Setup setup, Start start);

  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  std::expected<Result, DbError> exec(std::string_view sql, std::span<const Param> params = {});
  template <class... Args>
  std::expected<Result, DbError> query(std::string_view sql, Args&&... args) {
    const Param params[] = {to_param(std::forward<Args>(args))..., Param{}};
    return exec(sql, std::span<const Param>(params, sizeof...(Args)));
  }
  std::expected<void, DbError> exec_script(std::string_view sql);

  // One statement read by type (Result::as, one, one_or_none): a failed
  // statement and a row that does not fit are both the DbError.
  template <class Row, class... Args>
  std::expected<std::vector<Row>, DbError> rows(std::string_view sql, Args&&... args) {
    auto result = query(sql, std::forward<Args>(args)...);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->template as<Row>();
  }
  template <class Row, class... Args>
  std::expected<Row, DbError> one(std::string_view sql, Args&&... args) {
    auto result = query(sql, std::forward<Args>(args)...);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->template one<Row>();
  }
  template <class Row, class... Args>
  std::expected<std::optional<Row>, DbError> one_or_none(std::string_view sql, Args&&... args) {
    auto result = query(sql, std::forward<Args>(args)...);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->template one_or_none<Row>();
  }

  // The transaction's last statement, sent together with COMMIT in one round
  // trip: its result when both succeed. When either fails nothing is saved and
  // that failure is the error, which commit() then repeats; after a success
  // commit() has nothing left to do, and an error the caller returns later no
  // longer undoes anything. Read the rows with Result::as, one or one_or_none.
  std::expected<Result, DbError> exec_and_commit(std::string_view sql, std::span<const Param> params = {});
  template <class... Args>
  std::expected<Result, DbError> query_and_commit(std::string_view sql, Args&&... args) {
    const Param params[] = {to_param(std::forward<Args>(args))..., Param{}};
    return exec_and_commit(sql, std::span<const Param>(params, sizeof...(Args)));
  }

  std::expected<void, DbError> savepoint(std::string_view name);
  std::expected<void, DbError> release(std::string_view name);
  std::expected<void, DbError> rollback_to(std::string_view name);

  std::expected<void, DbError> commit();
  void rollback();

  // Start::WithFirstStatement: the failure of BEGIN or the setup, which the
  // first statement met instead of running. Whoever opened the transaction
  // answers it as a transaction that could not begin, whatever the code that
  // ran the statement made of it.
  const std::optional<DbError>& start_failure() const { return start_failure_; }

  // The connection, inside the transaction (a BEGIN still waiting is sent first).
  Connection& connection();

 private:
  enum class Phase {
    Unsent,  // BEGIN and the setup wait for the first statement
    Open,    // begun on the server
    Ended,   // committed, rolled back, or never begun
  };

  explicit Tx(Lease lease, std::optional<Setup> setup);
  // Sends the statements (after BEGIN and the setup while they wait) in one
  // round trip, and COMMIT after them when `then_commit`.
  std::expected<std::vector<Result>, DbError> send(std::span<const Statement> statements, bool then_commit);
  std::expected<void, DbError> run_command(const std::string& sql);

  Lease lease_;
  std::optional<Setup> setup_;  // sent with BEGIN
  Phase phase_ = Phase::Unsent;
  bool committed_ = false;
  std::optional<DbError> start_failure_;
  std::optional<DbError> commit_failure_;
};

}  // namespace zizo::server::db
