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

class Connection {
 public:
  // `conninfo` is a libpq connection string or URL. Every connection runs with
  // TimeZone=UTC so that time stamps read the same on every PC.
  static std::expected<Connection, DbError> open(const std::string& conninfo);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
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

  // A cheap round trip that proves the connection still answers.
  bool ping();

  bool broken() const;
  // Outside any transaction: safe to hand to the next user.
  bool idle() const;

  // Quotes a text as a string literal for SQL text; nothing when the text holds
  // a zero byte or is not valid in the connection's encoding.
  std::optional<std::string> quote_literal(std::string_view text) const;

  pg_conn* native() const { return native_.get(); }

 private:
  struct Close {
    void operator()(pg_conn* c) const;
  };
  explicit Connection(pg_conn* native);
  std::unique_ptr<pg_conn, Close> native_;
};

}  // namespace zizo::server::db
