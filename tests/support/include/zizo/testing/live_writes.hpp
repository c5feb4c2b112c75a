#pragma once
// A transaction of the test's that holds tables as live writes hold theirs
// (row exclusive) until it ends: what a start beside another copy's traffic
// must not wait on, or must wait on only for the object it changes.

#include "zizo/server/db/connection.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zizo::testing {

// Every table of the database's schemas.
inline constexpr std::string_view kEveryTable = "n.nspname in ('public', 'auth', 'storage')";

class LiveWrites {
 public:
  // `tables`: a condition on the tables' pg_class `c` and pg_namespace `n`.
  static std::expected<LiveWrites, std::string> hold(const std::string& conninfo, std::string_view tables);
  LiveWrites(LiveWrites&&) noexcept = default;
  LiveWrites& operator=(LiveWrites&&) noexcept = default;
  ~LiveWrites() { end(); }

  // Commits, so the locks go.
  void end();

 private:
  explicit LiveWrites(std::unique_ptr<server::db::Connection> connection) : connection_(std::move(connection)) {}
  std::unique_ptr<server::db::Connection> connection_;
};

}  // namespace zizo::testing
