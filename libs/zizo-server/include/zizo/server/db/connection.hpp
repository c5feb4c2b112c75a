#pragma once
// One libpq connection. Blocking: run it on the blocking pool, never on an I/O thread.

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/db/result.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;

namespace zizo::server::db {

class PreparedStatements;

// One statement of a round trip.
struct Statement {
  std::string_view sql;
  std::span<const Param> params = {};
};

// The first failure of a round trip: the statement it belongs to and the error.
struct BatchFailure {
  std::size_t index = 0;
  DbError error;
};

class Connection {
 public:
  // `conninfo` is a libpq connection string or URL. Every connection runs with
  // TimeZone=UTC so that time stamps read the same on every PC.
  static std::expected<Connection, DbError> open(const std::string& conninfo);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // One statement with bound parameters ($1, $2, ...).
  std::expected<Result, DbError> exec(std::string_view sql, std::span<const Param> params = {});

  template <class... Args>
  std::expected<Result, DbError> query(std::string_view sql, Args&&... args) {
    const Param params[] = {to_param(std::forward<Args>(args))..., Param{}};
    return exec(sql, std::span<const Param>(params, sizeof...(Args)));
  }

  // Several statements in one message, without parameters (scripts, BEGIN; SET ...).
  std::expected<void, DbError> exec_script(std::string_view sql);

  // At most this many statements stay prepared; the least recently used are
  // closed past it (0: none is prepared).
  void limit_prepared(std::size_t capacity);

  // A cheap round trip that proves the connection still answers.
  bool ping();

  bool broken() const;
  // Something waits to be read on an idle connection: most often the server
  // saying it closed it. Found without a round trip.
  bool has_unread_input() const;
  // Outside any transaction, with no answer pending: safe to hand to the next user.
  bool idle() const;
  // Whether a statement failed since the last call (or the opening), which
  // makes the pool check the connection before lending it again.
  bool take_failure();

  // Quotes a text as a string literal for SQL text; nothing when the text holds
  // a zero byte or is not valid in the connection's encoding.
  std::optional<std::string> quote_literal(std::string_view text) const;

  pg_conn* native() const { return native_.get(); }

 private:
  struct Close {
    void operator()(pg_conn* c) const;
  };
  friend class Tx;

  explicit Connection(pg_conn* native);
  // The statements in one round trip (libpq's pipeline mode), their results
  // in order. The first failure ends it: the server skips the statements after
  // it, and the failure names the statement. Queries and data changes are
  // prepared once per connection and run by name afterwards. Only one
  // statement of a batch may carry a large result or large parameters: the
  // rest are small, so the server never waits on answers that are not read.
  std::expected<std::vector<Result>, BatchFailure> run_batch(std::span<const Statement> statements);

  std::unique_ptr<pg_conn, Close> native_;
  std::unique_ptr<PreparedStatements> prepared_;
  bool failed_ = false;
  bool lost_ = false;  // its answers got out of step: never used again
};

}  // namespace zizo::server::db
