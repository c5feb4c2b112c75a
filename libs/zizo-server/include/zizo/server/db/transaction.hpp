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

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// A statement and its own parameters, waiting to go with others in one round
// trip (Tx::pipeline).
struct Queued {
  std::string_view sql;
  std::vector<Param> params;
};

template <class... Args>
Queued queued(std::string_view sql, Args&&... args) {
  return Queued{sql, {to_param(std::forward<Args>(args))...}};
}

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

  // Statements that need nothing of each other's results, sent in one round
  // trip: their results in the order given. The first failure is the error,
  // and the server skips the statements after it. Every result is held in
  // memory until the last has come, so each is read whole (no cursor).
  std::expected<std::vector<Result>, DbError> pipeline(std::span<const Queued> statements);
  // The same for a fixed list, the results in an array to unpack:
  //   auto sets = tx.pipeline(queued(kWallets), queued(kVisits, since));
  template <class... Statements>
  requires(sizeof...(Statements) > 0 && (std::is_same_v<std::remove_cvref_t<Statements>, Queued> && ...))
      std::expected<std::array<Result, sizeof...(Statements)>, DbError> pipeline(Statements&&... statements) {
    const Queued all[] = {std::forward<Statements>(statements)...};
    auto results = pipeline(std::span<const Queued>(all));
    if (!results) return std::unexpected(std::move(results.error()));
    return in_array(*results, std::index_sequence_for<Statements...>{});
  }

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
  template <std::size_t... I>
  static std::array<Result, sizeof...(I)> in_array(std::vector<Result>& results, std::index_sequence<I...>) {
    return {std::move(results[I])...};
  }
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
