#pragma once
// The order terms of the table endpoint ("order=last_name.asc,created_at.desc.nullslast")
// and the order clause they give.

#include "zizo/server/http_error.hpp"
#include "zizo/server/rest/filter.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::rest {

enum class Nulls { Default, First, Last };

struct OrderItem {
  ColumnPath column;
  bool descending = false;
  Nulls nulls = Nulls::Default;
  bool operator==(const OrderItem&) const = default;
};

std::expected<OrderItem, std::string> parse_order_item(std::string_view text);

std::expected<std::string, HttpError> render_order_item(SqlBuilder& builder, std::string_view table,
                                                        std::string_view alias, const OrderItem& item);

// " order by ..." or the empty text for no terms.
std::expected<std::string, HttpError> order_clause(SqlBuilder& builder, std::string_view table, std::string_view alias,
                                                   const std::vector<OrderItem>& items);

}  // namespace zizo::server::rest
