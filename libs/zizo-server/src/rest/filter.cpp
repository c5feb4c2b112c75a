/*
 * Turns filter text into a tree of groups and leaves, and that tree into SQL conditions. Parsing
 * only checks the form and yields Filter values that own their strings, with errors as plain text;
 * rendering looks columns up in the schema cache and answers with an HttpError. Client values
 * reach the statement as parameters bound in SqlBuilder, while operators come from fixed sets and
 * JSON keys are written as quoted literals. Placeholders are numbered by the builder's parameter
 * list, so a statement's conditions and its parameters must come from the same builder.
 */
#include "zizo/server/rest/filter.hpp"

#include "quoted_message.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

namespace zizo::server::rest {
namespace {

bool is_ascii_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ' ';
}

// The search resumes behind the inserted text, so a replacement is never itself replaced: four
// backslashes halved give two, not one. `from` must not be empty, since an empty one matches
// everywhere and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "not." negates only when something follows it.
bool strip_not(std::string_view& text) {
  if (text.size() > 3 && text.starts_with("not.")) {
    text.remove_prefix(4);
    return true;
  }
  return false;
}

// Parses "(a.eq.1,or(b.gt.2,c.is.null))" by splitting at the outer commas and calling itself for
// nested groups. The first bad piece fails the whole group. The depth check comes before any work,
// so client text cannot drive the recursion deeper than kMaxNesting.
std::expected<Filter, std::string> parse_group(bool is_and, bool negated, std::string_view text, std::size_t depth) {
  if (depth > kMaxNesting) return std::unexpected(std::string(kTooDeep));
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return std::unexpected(quoted_message("logic filter needs parentheses:", text));
  Filter group{.is_group = true, .negated = negated, .is_and = is_and};
  for (const auto& piece : split_top_level(text.substr(1, text.size() - 2))) {
    std::string_view examined = piece;
    const bool child_negated = strip_not(examined);
    if (examined.starts_with("and(") || examined.starts_with("or(")) {
      const bool child_and = examined.starts_with("and(");
      // The opening parenthesis was cut off with the word and is put back, because parse_group
      // wants both: "or(a.eq.1,b.eq.2)" becomes "(a.eq.1,b.eq.2)".
      const auto rest = "(" + std::string(examined.substr(child_and ? 4 : 3));
      auto child = parse_group(child_and, child_negated, rest, depth + 1);
      if (!child) return child;
      group.children.push_back(std::move(*child));
      continue;
    }
    // A leading "not." never negates a leaf: its column would be "not".
    const auto dot = piece.find('.');
    if (dot == std::string::npos) return std::unexpected(quoted_message("bad filter", piece));
    // The column ends at the first dot, and the rest goes to the leaf parser: "a.not.eq.1" gives
    // column a and "not.eq.1", so a leaf's negation stands behind its column.
    auto column = parse_column_path(std::string_view(piece).substr(0, dot));
    if (!column) return std::unexpected(std::move(column.error()));
    auto leaf = parse_filter_leaf(std::move(*column), std::string_view(piece).substr(dot + 1));
    if (!leaf) return leaf;
    // Inside a group a value may be quoted to hold commas or parentheses. parse_filter_leaf leaves
    // those quotes on, so they come off here; an "in" list starts with a parenthesis, passes
    // unchanged and has its items unquoted by parse_in_list.
    leaf->value = unquote_filter_value(leaf->value);
    group.children.push_back(std::move(*leaf));
  }
  return group;
}

struct Comparison {
  std::string_view op;
  std::string_view sql;
};
constexpr std::array<Comparison, 9> kComparisons{{{"eq", "="},
                                                  {"neq", "<>"},
                                                  {"gt", ">"},
                                                  {"gte", ">="},
                                                  {"lt", "<"},
                                                  {"lte", "<="},
                                                  {"cs", "@>"},
                                                  {"cd", "<@"},
                                                  {"ov", "&&"}}};
constexpr std::array<Comparison, 4> kTextSearch{{{"fts", "to_tsquery"},
                                                 {"plfts", "plainto_tsquery"},
                                                 {"phfts", "phraseto_tsquery"},
                                                 {"wfts", "websearch_to_tsquery"}}};
constexpr std::array<Comparison, 5> kIsValues{{{"null", "is null"},
                                               {"not_null", "is not null"},
                                               {"true", "is true"},
                                               {"false", "is false"},
                                               {"unknown", "is unknown"}}};

// Null means the operator is not in this table, which lets render_leaf try one family of operators
// after another. The pointer leads into the table passed in, so that table must outlive it.
template <std::size_t N>
const Comparison* lookup(const std::array<Comparison, N>& table, std::string_view op) {
  auto found = std::ranges::find(table, op, &Comparison::op);
  return found == table.end() ? nullptr : &*found;
}

std::expected<std::string, HttpError> render_leaf(SqlBuilder& builder, const ResolvedColumn& column,
                                                  const Filter& leaf) {
  const auto& e = column.sql;
  const auto& op = leaf.op;
  if (auto* c = lookup(kComparisons, op)) {
    auto p = builder.bind(leaf.value);
    // The parameter is cast to the column's type, so the comparison is made in that type and not
    // as text: "gte.18" on an integer column ends in ">= $1::integer". After a "->>" step the type
    // is text, and 9 then sorts behind 18.
    return fmt::format("{} {} {}::{}", e, c->sql, p, column.type);
  }
  if (op == "like" || op == "ilike") {
    // The client writes "*" as the wildcard, and LIKE wants "%": "like.Jo*" binds "Jo%".
    auto p = builder.bind(replace_all(leaf.value, "*", "%"));
    return fmt::format("{}::text {} {}", e, op, p);
  }
  if (op == "match" || op == "imatch") {
    auto p = builder.bind(leaf.value);
    return fmt::format("{}::text {} {}", e, op == "match" ? "~" : "~*", p);
  }
  if (op == "in") {
    // The list is parsed before anything is bound, so a malformed one adds no parameter. All items
    // travel as a single array parameter, whatever their number, and an empty list "()" is still
    // valid SQL that matches no row.
    auto list = parse_in_list(leaf.value);
    if (!list) return std::unexpected(parse_error(std::move(list.error())));
    auto p = builder.bind(std::move(*list));
    return fmt::format("{} = any({}::{}[])", e, p, column.type);
  }
  if (op == "is") {
    // The word after IS is SQL syntax and cannot be a parameter, so the client's value only picks
    // an entry of the table and is never copied into the statement.
    auto* is = lookup(kIsValues, leaf.value);
    if (!is) return std::unexpected(parse_error(fmt::format("bad \"is\" value: {}", leaf.value)));
    return fmt::format("{} {}", e, is->sql);
  }
  if (auto* search = lookup(kTextSearch, op)) {
    auto p = builder.bind(leaf.value);
    // A tsvector is searched as it is: its text form would make the position
    // numbers words and lose the positions a phrase needs.
    if (column.type == "tsvector") return fmt::format("{} @@ {}({})", e, search->sql, p);
    return fmt::format("to_tsvector({}::text) @@ {}({})", e, search->sql, p);
  }
  return std::unexpected(parse_error(quoted_message("unknown operator", op)));
}

}  // namespace

HttpError parse_error(std::string message) { return HttpError::with_message(400, "PGRST100", std::move(message)); }

// The value is appended first, so the new size is its placeholder number, counted from 1: the
// third value bound is "$3". Removing or reordering params afterwards would make placeholders
// already written point at other values.
std::string SqlBuilder::bind(BindValue value) {
  params.push_back(std::move(value));
  return "$" + std::to_string(params.size());
}

// Splits at commas outside quotes and brackets, keeping quotes and backslashes in the pieces for
// unquote_filter_value to resolve later. "a,,b" gives three pieces with an empty one in the
// middle, while "a," gives only "a" and empty text gives none.
std::vector<std::string> split_top_level(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  bool in_quotes = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a backslash takes the next character along unexamined, so an escaped quote
    // does not end the quoted part and expose its commas.
    if (in_quotes && c == '\\' && i + 1 < text.size()) {
      piece += c;
      piece += text[++i];
      continue;
    }
    // Parentheses nest groups and lists; braces and brackets hold the commas
    // of array and range values ({1,2}, [0,4), (0,4]), whose openers and
    // closers need not match in kind, so one depth counts them all.
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && (c == '(' || c == '[' || c == '{')) {
      ++depth;
    } else if (!in_quotes && (c == ')' || c == ']' || c == '}')) {
      --depth;
    } else if (!in_quotes && depth == 0 && c == ',') {
      pieces.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    piece += c;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::string unquote_filter_value(std::string_view text) {
  // The length check keeps a lone quote mark from counting as both the opening and the closing
  // one.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  auto inner = replace_all(std::string(text.substr(1, text.size() - 2)), "\\\"", "\"");
  return replace_all(std::move(inner), "\\\\", "\\");
}

std::expected<std::vector<std::string>, std::string> parse_in_list(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return std::unexpected(quoted_message("list needs parentheses:", text));
  std::vector<std::string> values;
  for (auto& piece : split_top_level(text.substr(1, text.size() - 2))) values.push_back(unquote_filter_value(piece));
  return values;
}

bool is_plain_name(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_ascii_name_char); }

// Reads a name followed by JSON steps: "data->a->>b" gives the name data, the step a as JSON and
// the step b as text. Name and keys are held to the plain character set, which has no quotes, dots
// or parentheses.
std::expected<ColumnPath, std::string> parse_column_path(std::string_view text) {
  const auto trimmed = api::unicode::trim(text);
  auto arrow = trimmed.find("->");
  ColumnPath path{std::string(trimmed.substr(0, arrow)), {}};
  if (!is_plain_name(path.name)) return std::unexpected(quoted_message("bad column", trimmed));
  auto rest = arrow == std::string_view::npos ? std::string_view{} : trimmed.substr(arrow);
  while (!rest.empty()) {
    JsonStep step;
    // "->>" must be tried before "->", which is its prefix; otherwise the second ">" would land in
    // the key and be refused.
    if (rest.starts_with("->>")) {
      step.as_text = true;
      rest.remove_prefix(3);
    } else if (rest.starts_with("->")) {
      rest.remove_prefix(2);
    } else {
      return std::unexpected(quoted_message("bad JSON path", trimmed));
    }
    const auto end = rest.find("->");
    auto key = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    while (key.starts_with('\'')) key.remove_prefix(1);
    while (key.ends_with('\'')) key.remove_suffix(1);
    if (!is_plain_name(key)) return std::unexpected(quoted_message("bad JSON key in", trimmed));
    step.key = std::string(key);
    path.steps.push_back(std::move(step));
  }
  return path;
}

// Reads "not.eq.5" as a negated eq with value 5. Only the first dot after the operator separates,
// so "eq.1.5" keeps the value "1.5". The operator is not checked here; render_leaf refuses an
// unknown one.
std::expected<Filter, std::string> parse_filter_leaf(ColumnPath column, std::string_view text) {
  const bool negated = strip_not(text);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::unexpected(quoted_message("bad filter", text));
  return Filter{.negated = negated,
                .column = std::move(column),
                .op = std::string(text.substr(0, dot)),
                .value = std::string(text.substr(dot + 1))};
}

std::expected<Filter, std::string> parse_logic_filter(bool is_and, bool negated, std::string_view text) {
  return parse_group(is_and, negated, text, 1);
}

std::expected<const schema::TableInfo*, HttpError> find_table(const schema::SchemaCache& schema,
                                                              std::string_view table) {
  if (const auto* info = schema.table(table)) return info;
  return std::unexpected(HttpError::with_message(
      404, "PGRST205", fmt::format("Could not find the table 'public.{}' in the schema cache", table)));
}

// Null when the table has no such column. Otherwise the pointer leads into `table` itself and is
// good only as long as its columns stay in place.
const std::pair<std::string, std::string>* find_column(const schema::TableInfo& table, std::string_view name) {
  auto found = std::ranges::find(table.columns, name, &std::pair<std::string, std::string>::first);
  return found == table.columns.end() ? nullptr : &*found;
}

std::expected<ResolvedColumn, HttpError> resolve_column(const schema::SchemaCache& schema, std::string_view table,
                                                        std::string_view alias, const ColumnPath& column) {
  auto info = find_table(schema, table);
  if (!info) return std::unexpected(std::move(info.error()));
  const auto* found = find_column(**info, column.name);
  if (!found)
    return std::unexpected(
        HttpError::with_message(400, "42703", fmt::format("column {}.{} does not exist", table, column.name)));
  // The column is qualified by the alias the statement uses, while the error above names the real
  // table. Name and type are taken from the schema's entry, not from the request.
  ResolvedColumn resolved{quote_ident(alias) + "." + quote_ident(found->first), found->second};
  for (const auto& step : column.steps) {
    // Each step wraps the expression so far in parentheses, so steps apply left to right and the
    // result can stand beside any operator. The type follows the last step, since render_leaf
    // casts to it.
    resolved.sql = fmt::format("({}{}{})", resolved.sql, step.as_text ? "->>" : "->", quote_literal(step.key));
    resolved.type = step.as_text ? "text" : "jsonb";
  }
  return resolved;
}

std::expected<std::string, HttpError> render_filter(SqlBuilder& builder, std::string_view table, std::string_view alias,
                                                    const Filter& filter) {
  if (filter.is_group) {
    // A group without children, "and()" or "or()" alike, becomes "true", because empty parentheses
    // would not be valid SQL.
    std::string text = "true";
    if (!filter.children.empty()) {
      auto conditions = render_filters(builder, table, alias, filter.children);
      if (!conditions) return std::unexpected(std::move(conditions.error()));
      // The parentheses keep an "or" group together beside its siblings and let a "not" in front
      // cover the whole group.
      text = fmt::format("({})", fmt::join(*conditions, filter.is_and ? " and " : " or "));
    }
    return filter.negated ? "not " + text : text;
  }
  auto column = resolve_column(builder.schema, table, alias, filter.column);
  if (!column) return std::unexpected(std::move(column.error()));
  auto text = render_leaf(builder, *column, filter);
  if (!text || !filter.negated) return text;
  return fmt::format("not ({})", *text);
}

// Calls render_filter for each filter, which calls back here for a group's children. The
// conditions come back unjoined, in the order given. Values bound before a refusal stay in the
// builder, so its parameters no longer fit a statement once this fails.
std::expected<std::vector<std::string>, HttpError> render_filters(SqlBuilder& builder, std::string_view table,
                                                                  std::string_view alias,
                                                                  const std::vector<Filter>& filters) {
  std::vector<std::string> conditions;
  conditions.reserve(filters.size());
  for (const auto& filter : filters) {
    auto condition = render_filter(builder, table, alias, filter);
    if (!condition) return std::unexpected(std::move(condition.error()));
    conditions.push_back(std::move(*condition));
  }
  return conditions;
}

}  // namespace zizo::server::rest
