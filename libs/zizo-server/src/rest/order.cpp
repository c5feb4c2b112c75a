/*
 * Turns sort terms into SQL in two stages. parse_order_item splits one term into a column path and
 * its modifiers without touching the catalogue; order_clause later resolves the terms against a
 * table through render_order_item and joins them into one clause. The first term that fails ends
 * the clause with its error.
 */
#include "zizo/server/rest/order.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zizo::server::rest {

std::expected<OrderItem, std::string> parse_order_item(std::string_view text) {
  OrderItem item;
  // The modifiers are read from the right, so of two of a kind the leftmost wins.
  auto column = text;
  while (true) {
    // For created.desc.nullslast the passes take nullslast, then desc, and stop at created, which
    // is left as the column. Text with no column, such as a bare asc, leaves an empty path for
    // parse_column_path to judge.
    const auto dot = column.rfind('.');
    const auto word = dot == std::string_view::npos ? column : column.substr(dot + 1);
    if (word == "asc")
      item.descending = false;
    else if (word == "desc")
      item.descending = true;
    else if (word == "nullsfirst")
      item.nulls = Nulls::First;
    else if (word == "nullslast")
      item.nulls = Nulls::Last;
    else
      break;
    column = dot == std::string_view::npos ? std::string_view{} : column.substr(0, dot);
    if (dot == std::string_view::npos) break;
  }
  auto path = parse_column_path(column);
  if (!path) return std::unexpected(std::move(path.error()));
  item.column = std::move(*path);
  return item;
}

std::expected<std::string, HttpError> render_order_item(SqlBuilder& builder, std::string_view table,
                                                        std::string_view alias, const OrderItem& item) {
  auto column = resolve_column(builder.schema, table, alias, item.column);
  if (!column) return std::unexpected(std::move(column.error()));
  const std::string_view nulls = item.nulls == Nulls::First  ? " nulls first"
                                 : item.nulls == Nulls::Last ? " nulls last"
                                                             : "";
  return fmt::format("{} {}{}", column->sql, item.descending ? "desc" : "asc", nulls);
}

std::expected<std::string, HttpError> order_clause(SqlBuilder& builder, std::string_view table, std::string_view alias,
                                                   const std::vector<OrderItem>& items) {
  // The clause brings its own leading space, so callers append it, or this empty string, straight
  // after a where.
  if (items.empty()) return std::string{};
  std::vector<std::string> terms;
  for (const auto& item : items) {
    auto term = render_order_item(builder, table, alias, item);
    if (!term) return std::unexpected(std::move(term.error()));
    terms.push_back(std::move(*term));
  }
  return fmt::format(" order by {}", fmt::join(terms, ", "));
}

}  // namespace zizo::server::rest
