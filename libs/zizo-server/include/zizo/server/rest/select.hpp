#pragma once
// The select list of the table endpoint ("id,total:amount::text,visits!inner(id,items(*))"):
// its items, the foreign key behind each embedded resource, and the projection
// that turns one row into its JSON object with a subquery per embed.

#include "zizo/server/http_error.hpp"
#include "zizo/server/rest/filter.hpp"
#include "zizo/server/rest/order.hpp"
#include "zizo/server/schema/cache.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::rest {

struct SelectItem {
  enum class Kind { Star, Column, Embed };
  Kind kind = Kind::Star;
  std::optional<std::string> alias;
  // column
  ColumnPath column;
  std::optional<std::string> cast;
  // embed
  std::string name;
  std::optional<std::string> hint;
  bool inner = false;
  std::vector<SelectItem> children;
  bool operator==(const SelectItem&) const = default;
};

// What a request gives per embed path: "" is the table itself, "visits" an
// embed of the select list, "visits.items" one inside it.
struct EmbedMaps {
  std::map<std::string, std::vector<Filter>, std::less<>> filters;
  std::map<std::string, std::vector<OrderItem>, std::less<>> orders;
  std::map<std::string, std::int64_t, std::less<>> limits;
  std::map<std::string, std::int64_t, std::less<>> offsets;
};

std::expected<std::vector<SelectItem>, std::string> parse_select(std::string_view text);
std::expected<SelectItem, std::string> parse_select_item(std::string_view text);

struct Relationship {
  std::string target;
  std::vector<std::pair<std::string, std::string>> pairs;  // (embedded column, parent column)
  bool to_one = false;
  bool operator==(const Relationship&) const = default;
};

// 400 "PGRST200" when no foreign key joins the two.
std::expected<Relationship, HttpError> find_relationship(const schema::SchemaCache& schema, std::string_view parent,
                                                         std::string_view name, const std::optional<std::string>& hint);
std::string join_condition(std::string_view embed_alias, std::string_view parent_alias,
                           const std::vector<std::pair<std::string, std::string>>& pairs);
std::string embed_path(std::string_view parent, std::string_view key);

// The jsonb expression of one row of `table` under `alias`.
std::expected<std::string, HttpError> build_projection(SqlBuilder& builder, std::string_view table,
                                                       std::string_view alias, const std::vector<SelectItem>& items,
                                                       const EmbedMaps& maps, std::string_view path);

// An exists condition for every top-level embed marked !inner.
std::expected<std::vector<std::string>, HttpError> inner_embed_conditions(SqlBuilder& builder, std::string_view table,
                                                                          const std::vector<SelectItem>& items,
                                                                          const EmbedMaps& maps);

}  // namespace zizo::server::rest
