#pragma once
// The row filters of the table endpoint ("age=gte.18", "or=(a.eq.1,b.is.null)")
// and the statement they are rendered into. Parsing is pure and fails with the
// message a client gets as 400 "PGRST100"; rendering resolves every column
// against the catalogue, writes only catalogue names (quoted) and JSON keys
// (as literals) into SQL, and binds every value as a parameter.

#include "zizo/server/http_error.hpp"
#include "zizo/server/rest/gateway_statement.hpp"
#include "zizo/server/schema/cache.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::rest {

// Logic groups and embeds nest at most this deep: parsing and rendering recurse
// once per level, and a request must not exhaust its thread's stack.
inline constexpr std::size_t kMaxNesting = 32;
inline constexpr std::string_view kTooDeep = "too deeply nested";

struct JsonStep {
  bool as_text = false;  // ->> rather than ->
  std::string key;
  bool operator==(const JsonStep&) const = default;
};

struct ColumnPath {
  std::string name;
  std::vector<JsonStep> steps;
  bool operator==(const ColumnPath&) const = default;
};

// A leaf compares one column; a group joins its children with and / or.
struct Filter {
  bool is_group = false;
  bool negated = false;
  // leaf
  ColumnPath column;
  std::string op;
  std::string value;
  // group
  std::vector<Filter> children;
  bool is_and = false;
  bool operator==(const Filter&) const = default;
};

// One statement being built: its parameters ($k is params[k-1]), the catalogue
// its names are resolved against and the counter of embed aliases.
struct SqlBuilder {
  const schema::SchemaCache& schema;
  std::vector<BindValue> params;
  std::uint64_t embed_count = 0;

  // The placeholder of the value, numbered across the whole statement.
  std::string bind(BindValue value);
};

// Pieces at commas outside double quotes, parentheses, brackets and braces;
// a trailing empty piece is dropped, inner ones kept.
std::vector<std::string> split_top_level(std::string_view text);
std::string unquote_filter_value(std::string_view text);
std::expected<std::vector<std::string>, std::string> parse_in_list(std::string_view text);
// ASCII letters, digits, "_", "-" and space; not empty.
bool is_plain_name(std::string_view text);
std::expected<ColumnPath, std::string> parse_column_path(std::string_view text);
std::expected<Filter, std::string> parse_filter_leaf(ColumnPath column, std::string_view text);
std::expected<Filter, std::string> parse_logic_filter(bool is_and, bool negated, std::string_view text);

// 404 "PGRST205" for a table the catalogue lacks.
std::expected<const schema::TableInfo*, HttpError> find_table(const schema::SchemaCache& schema,
                                                              std::string_view table);
const std::pair<std::string, std::string>* find_column(const schema::TableInfo& table, std::string_view name);

struct ResolvedColumn {
  std::string sql;   // the expression on the alias
  std::string type;  // its type text, "text" or "jsonb" after a JSON step
};
std::expected<ResolvedColumn, HttpError> resolve_column(const schema::SchemaCache& schema, std::string_view table,
                                                        std::string_view alias, const ColumnPath& column);

std::expected<std::string, HttpError> render_filter(SqlBuilder& builder, std::string_view table, std::string_view alias,
                                                    const Filter& filter);
std::expected<std::vector<std::string>, HttpError> render_filters(SqlBuilder& builder, std::string_view table,
                                                                  std::string_view alias,
                                                                  const std::vector<Filter>& filters);

// The 400 "PGRST100" a parser's message is answered with.
HttpError parse_error(std::string message);

}  // namespace zizo::server::rest
