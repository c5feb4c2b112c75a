#pragma once
// A desk statement whose columns have no names of their own (a select list
// fixed word for word) read by position on the request's transaction; a
// failure of the statement or of its rows is answered Internal, logged.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::desk {

template <class Row, class... Args>
std::expected<std::vector<Row>, ApiError> rows_by_position(db::Tx& tx, std::string_view sql, Args&&... args) {
  auto result = tx.query(sql, std::forward<Args>(args)...);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto rows = db::by_position<Row>(*result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  return std::move(*rows);
}

template <class Row, class... Args>
std::expected<std::optional<Row>, ApiError> one_or_none_by_position(db::Tx& tx, std::string_view sql, Args&&... args) {
  auto result = tx.query(sql, std::forward<Args>(args)...);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto row = db::one_or_none_by_position<Row>(*result);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  return std::move(*row);
}

}  // namespace zizo::server::desk
