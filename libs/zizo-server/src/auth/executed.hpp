#pragma once
// For a statement run for its effect alone: its rows are not read, and its
// failure is answered as an internal error.

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/result.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>

namespace zizo::server::auth {

inline std::expected<void, HttpError> executed(const std::expected<db::Result, db::DbError>& statement) {
  if (!statement) return std::unexpected(internal_error(statement.error()));
  return {};
}

}  // namespace zizo::server::auth
