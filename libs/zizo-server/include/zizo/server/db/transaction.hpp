#pragma once
// A transaction on a pooled connection: it rolls back unless committed, and a
// COMMIT that the server answers with ROLLBACK is a failure.

#include "zizo/server/db/pool.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::db {

class Tx {
 public:
  static std::expected<Tx, DbError> begin(Pool& pool);
  // Opens the transaction and runs `setup` (role, settings) in the same round trip.
  static std::expected<Tx, DbError> begin(Pool& pool, std::string_view setup);
  // The same, with the setup written for the leased connection, so that literals
  // in it are quoted with that connection's rules.
  using SetupWriter = std::function<std::expected<std::string, DbError>(const Connection&)>;
  static std::expected<Tx, DbError> begin_with(Pool& pool, const SetupWriter& setup);

  Tx(Tx&& other) noexcept : lease_(std::move(other.lease_)), open_(std::exchange(other.open_, false)) {}
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  std::expected<Result, DbError> exec(std::string_view sql, std::span<const Param> params = {}) {
    return lease_->exec(sql, params);
  }
  template <class... Args>
  std::expected<Result, DbError> query(std::string_view sql, Args&&... args) {
    return lease_->query(sql, std::forward<Args>(args)...);
  }
  std::expected<void, DbError> exec_script(std::string_view sql) { return lease_->exec_script(sql); }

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

  std::expected<void, DbError> savepoint(std::string_view name);
  std::expected<void, DbError> release(std::string_view name);
  std::expected<void, DbError> rollback_to(std::string_view name);

  std::expected<void, DbError> commit();
  void rollback();

  Connection& connection() { return *lease_; }

 private:
  explicit Tx(Lease lease) : lease_(std::move(lease)) {}
  Lease lease_;
  bool open_ = true;
};

}  // namespace zizo::server::db
