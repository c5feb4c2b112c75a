#pragma once
// Rows of a statement whose columns have no names of their own to read by
// (several `round(...)` columns, a select list fixed word for word): each
// member of the described Row from the column at the same place. The column
// count and every column's type are checked as by name; a mismatch is a
// DbError.

#include "zizo/server/db/result.hpp"

#include <fmt/format.h>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <expected>
#include <optional>
#include <vector>

namespace zizo::server::db {

template <class Row>
std::expected<std::vector<Row>, DbError> by_position(const Result& result) {
  static_assert(boost::describe::has_describe_members<Row>::value,
                "a row type is described with BOOST_DESCRIBE_STRUCT");
  using Members = detail::RowMembers<Row>;
  constexpr int kCount = static_cast<int>(boost::mp11::mp_size<Members>::value);
  if (result.columns() != kCount)
    return std::unexpected(detail::mapping_error(
        fmt::format("the statement gives {} columns, the row reads {}", result.columns(), kCount)));
  std::optional<DbError> failed;
  int column = 0;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    using Field = std::remove_cvref_t<decltype(std::declval<Row&>().*member.pointer)>;
    unsigned type = result.column_type(column);
    if (!failed && !detail::column_fits(type, detail::member_kind<Field>()))
      failed = detail::mapping_error(fmt::format("column {} (`{}`) is {}, which cannot be read as {}", column + 1,
                                                 member.name, detail::type_name(type),
                                                 detail::kind_name(detail::member_kind<Field>())));
    ++column;
  });
  if (failed) return std::unexpected(std::move(*failed));

  std::vector<Row> out;
  out.reserve(static_cast<std::size_t>(result.rows()));
  for (int r = 0, n = result.rows(); r < n && !failed; ++r) {
    Row& row = out.emplace_back();
    column = 0;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      if (failed) return;
      auto read = detail::read_cell(member.name, r, result.get(r, column++), row.*member.pointer);
      if (!read) failed = std::move(read.error());
    });
  }
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

// The same for a statement that gives at most one row.
template <class Row>
std::expected<std::optional<Row>, DbError> one_or_none_by_position(const Result& result) {
  if (result.rows() > 1)
    return std::unexpected(
        detail::mapping_error("expected at most one row, the statement gave " + std::to_string(result.rows())));
  auto rows = by_position<Row>(result);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Row>{};
  return std::optional<Row>(std::move(rows->front()));
}

}  // namespace zizo::server::db
