/*
 * Parses select text into a tree of items and writes that tree as one jsonb expression per row.
 * Parsing goes parse_list, parse_item, parse_embed and back to parse_list for an embed's children,
 * with a depth that bounds the recursion. Rendering mirrors it: build_projection hands each embed
 * to embed_expression, which opens a scope, projects the children through build_projection and
 * wraps them in a correlated subquery. The builder is shared by the whole statement, as it numbers
 * the aliases and collects the bound values, and a dotted path links each embed to its filters,
 * order and limits.
 */
#include "zizo/server/rest/select.hpp"

#include "quoted_message.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

namespace zizo::server::rest {
namespace {

// jsonb_build_object takes at most 100 arguments: 40 pairs leave room.
constexpr std::size_t kPairsPerObject = 40;

// A cast is the one piece of a request written into SQL that no catalogue
// knows, so only the built-in types a client reasonably asks for are taken,
// each optionally as an array.
constexpr std::array<std::string_view, 31> kCastTypes{
    "bigint",    "bool",        "boolean", "bpchar",  "bytea",   "char",     "date", "decimal",
    "float4",    "float8",      "inet",    "int",     "int2",    "int4",     "int8", "integer",
    "interval",  "json",        "jsonb",   "numeric", "real",    "smallint", "text", "time",
    "timestamp", "timestamptz", "timetz",  "uuid",    "varchar", "cidr",     "name"};

// Strips each trailing [] first, so INT4[][] is tested as int4. The comparison ignores ASCII case,
// while the parsed item keeps the client's own spelling.
bool is_known_cast(std::string_view type) {
  while (type.ends_with("[]")) type.remove_suffix(2);
  std::string lower(type);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::ranges::find(kCastTypes, lower) != kCastTypes.end();
}

// Drops white space by code point, outside double quotes: id, "a b" becomes id,"a b". The bytes
// that stay are copied as they came.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_quotes = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto cp = api::unicode::decode_at(text, at);
    if (cp.value == U'"') in_quotes = !in_quotes;
    if (in_quotes || !api::unicode::is_white_space(cp.value)) out.append(text.substr(at, cp.bytes));
    at += cp.bytes;
  }
  return out;
}

std::expected<std::vector<SelectItem>, std::string> parse_list(std::string_view text, std::size_t depth);

// Reads alias:name!hint!inner(children). In author:users!inner(id,name) the alias is author, the
// name users, the inner mark is set, and id,name goes back to parse_list.
std::expected<SelectItem, std::string> parse_embed(std::string_view text, std::size_t depth) {
  const auto open = text.find('(');
  if (!text.ends_with(')') || open + 1 == text.size()) return std::unexpected(quoted_message("unclosed embed", text));
  const auto inner = text.substr(open + 1, text.size() - open - 2);
  auto head = text.substr(0, open);
  SelectItem item{.kind = SelectItem::Kind::Embed};
  if (const auto colon = head.find(':'); colon != std::string_view::npos) {
    item.alias = std::string(head.substr(0, colon));
    head.remove_prefix(colon + 1);
  }
  const auto bang = head.find('!');
  item.name = std::string(head.substr(0, bang));
  if (!is_plain_name(item.name)) return std::unexpected(quoted_message("bad embed", text));
  // Each pass starts on a ! and takes the word up to the next one. The word left is accepted and
  // changes nothing, and of several hints the last is kept.
  for (auto rest = bang == std::string_view::npos ? std::string_view{} : head.substr(bang); !rest.empty();) {
    rest.remove_prefix(1);
    const auto next = rest.find('!');
    const auto part = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
    if (part == "inner")
      item.inner = true;
    else if (part == "left")
      continue;
    else if (is_plain_name(part))
      item.hint = std::string(part);
    else
      return std::unexpected(quoted_message("bad embed hint", text));
  }
  // posts() reads as posts(*). It returns before the depth test, since it recurses no further.
  if (inner.empty()) {
    item.children.push_back(SelectItem{});
    return item;
  }
  if (depth + 1 > kMaxNesting) return std::unexpected(std::string(kTooDeep));
  auto children = parse_list(inner, depth + 1);
  if (!children) return std::unexpected(std::move(children.error()));
  item.children = std::move(*children);
  return item;
}

std::expected<SelectItem, std::string> parse_item(std::string_view text, std::size_t depth) {
  if (text == "*") return SelectItem{};
  if (text.find('(') != std::string_view::npos) return parse_embed(text, depth);
  SelectItem item{.kind = SelectItem::Kind::Column};
  auto column = text;
  // The cast is cut off before the alias is looked for, as :: holds a colon too. In
  // total:amount::text the cast is text, then the alias total, then the column amount; in
  // amount::text an alias search made first would take amount for an alias.
  if (const auto cast = text.find("::"); cast != std::string_view::npos) {
    const auto type = text.substr(cast + 2);
    if (!is_known_cast(type)) return std::unexpected(quoted_message("bad cast", text));
    item.cast = std::string(type);
    column = text.substr(0, cast);
  }
  // A colon after anything but a plain name is left in the text for parse_column_path.
  if (const auto colon = column.find(':'); colon != std::string_view::npos && is_plain_name(column.substr(0, colon))) {
    item.alias = std::string(column.substr(0, colon));
    column.remove_prefix(colon + 1);
  }
  auto path = parse_column_path(column);
  if (!path) return std::unexpected(std::move(path.error()));
  item.column = std::move(*path);
  return item;
}

std::expected<std::vector<SelectItem>, std::string> parse_list(std::string_view text, std::size_t depth) {
  const auto compact = without_white_space(text);
  if (compact.empty()) return std::vector<SelectItem>{SelectItem{}};
  std::vector<SelectItem> items;
  for (const auto& piece : split_top_level(compact)) {
    auto item = parse_item(piece, depth);
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// The hint may be the constraint's name or the column of a one-column key. That column is the
// referencing side's, whichever table is the parent.
bool matches_hint(const schema::ForeignKey& key, const std::optional<std::string>& hint) {
  return !hint || *hint == key.name || (key.cols.size() == 1 && *hint == key.cols.front());
}

// Each pair is the embedded column, then the parent's. With posts.author_id referencing users.id,
// users inside posts gives id, author_id, and posts inside users gives author_id, id.
// join_condition relies on this order.
Relationship related(const schema::ForeignKey& key, bool to_one) {
  Relationship r{.target = to_one ? key.ref_table : key.table, .pairs = {}, .to_one = to_one};
  for (std::size_t i = 0; i < key.cols.size() && i < key.ref_cols.size(); ++i) {
    if (to_one)
      r.pairs.emplace_back(key.ref_cols[i], key.cols[i]);
    else
      r.pairs.emplace_back(key.cols[i], key.ref_cols[i]);
  }
  return r;
}

// This is the key in the reply and also the embed's segment in the path, so an aliased embed finds
// its filters under the alias.
const std::string& key_of(const SelectItem& item) { return item.alias ? *item.alias : item.name; }

// The embed's own alias and its conditions: the join and the filters of its path.
struct EmbedScope {
  Relationship relationship;
  std::string alias;
  std::vector<std::string> conditions;
};

std::expected<EmbedScope, HttpError> open_embed(SqlBuilder& builder, std::string_view parent,
                                                std::string_view parent_alias, const SelectItem& item,
                                                const EmbedMaps& maps, std::string_view path) {
  auto relationship = find_relationship(builder.schema, parent, item.name, item.hint);
  if (!relationship) return std::unexpected(std::move(relationship.error()));
  // The counter makes each alias new within the statement, the first being _e1. A top-level inner
  // embed is opened twice on a read, for its exists test and for its value, so it gets two aliases
  // and its filters are rendered twice.
  EmbedScope scope{std::move(*relationship), "_e" + std::to_string(++builder.embed_count), {}};
  scope.conditions.push_back(join_condition(scope.alias, parent_alias, scope.relationship.pairs));
  if (auto filters = maps.filters.find(path); filters != maps.filters.end()) {
    auto rendered = render_filters(builder, scope.relationship.target, scope.alias, filters->second);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    scope.conditions.insert(scope.conditions.end(), rendered->begin(), rendered->end());
  }
  return scope;
}

std::expected<std::string, HttpError> embed_expression(SqlBuilder& builder, std::string_view table,
                                                       std::string_view alias, const SelectItem& item,
                                                       const EmbedMaps& maps, std::string_view path) {
  auto scope = open_embed(builder, table, alias, item, maps, path);
  if (!scope) return std::unexpected(std::move(scope.error()));
  const auto& target = scope->relationship.target;
  auto projection = build_projection(builder, target, scope->alias, item.children, maps, path);
  if (!projection) return projection;
  const auto from = fmt::format("public.{} {}", quote_ident(target), quote_ident(scope->alias));
  const auto where = fmt::format("{}", fmt::join(scope->conditions, " and "));
  // A to-one embed is a scalar subquery, null when no row matches. Its order, limit and offset are
  // not looked up.
  if (scope->relationship.to_one) return fmt::format("(select {} from {} where {} limit 1)", *projection, from, where);
  std::string order;
  if (auto orders = maps.orders.find(path); orders != maps.orders.end()) {
    auto clause = order_clause(builder, target, scope->alias, orders->second);
    if (!clause) return clause;
    order = std::move(*clause);
  }
  std::string window;
  if (auto limit = maps.limits.find(path); limit != maps.limits.end())
    window += fmt::format(" limit {}", limit->second);
  if (auto offset = maps.offsets.find(path); offset != maps.offsets.end())
    window += fmt::format(" offset {}", offset->second);
  // The inner select filters, sorts and cuts the rows before they are gathered, so the limit
  // counts rows and not the single array. It is given the table's alias again, which lets the same
  // projection and order text work at both levels; the order is repeated inside jsonb_agg to fix
  // the array's order. No rows give null, hence the coalesce.
  return fmt::format("coalesce((select jsonb_agg({0}{1}) from (select * from {2} where {3}{1}{4}) {5}), '[]'::jsonb)",
                     *projection, order, from, where, window, quote_ident(scope->alias));
}

}  // namespace

std::expected<std::vector<SelectItem>, std::string> parse_select(std::string_view text) { return parse_list(text, 0); }

std::expected<SelectItem, std::string> parse_select_item(std::string_view text) { return parse_item(text, 0); }

std::expected<Relationship, HttpError> find_relationship(const schema::SchemaCache& schema, std::string_view parent,
                                                         std::string_view name,
                                                         const std::optional<std::string>& hint) {
  const auto& keys = schema.foreign_keys;
  // For a table name the parent's own keys are tried first, so in a self-reference the to-one side
  // wins over the to-many. Within each direction the first matching key is taken.
  if (schema.table(name)) {
    for (const auto& key : keys)
      if (key.table == parent && key.ref_table == name && matches_hint(key, hint)) return related(key, true);
    for (const auto& key : keys)
      if (key.table == name && key.ref_table == parent && matches_hint(key, hint)) return related(key, false);
  } else {
    // A name that is no table may be one of the parent's constraints or the column of a one-column
    // key: author_id on posts leads to users. The hint is not consulted.
    for (const auto& key : keys)
      if (key.table == parent && (key.name == name || (key.cols.size() == 1 && key.cols.front() == name)))
        return related(key, true);
  }
  return std::unexpected(HttpError::with_message(
      400, "PGRST200",
      fmt::format("Could not find a relationship between '{}' and '{}' in the schema cache", parent, name)));
}

std::string join_condition(std::string_view embed_alias, std::string_view parent_alias,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> parts;
  for (const auto& [embedded, parent] : pairs)
    parts.push_back(fmt::format("{}.{} = {}.{}", quote_ident(embed_alias), quote_ident(embedded),
                                quote_ident(parent_alias), quote_ident(parent)));
  return fmt::format("{}", fmt::join(parts, " and "));
}

// The top level is the empty path, so comments inside posts is posts.comments, the form in which
// EmbedMaps is searched.
std::string embed_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

std::expected<std::string, HttpError> build_projection(SqlBuilder& builder, std::string_view table,
                                                       std::string_view alias, const std::vector<SelectItem>& items,
                                                       const EmbedMaps& maps, std::string_view path) {
  std::vector<std::string> pieces;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& item : items) {
    switch (item.kind) {
      case SelectItem::Kind::Star:
        // Stars go ahead of the built objects whatever their place in the select. The right side
        // of || wins in jsonb, so with *,id:slug the key id holds slug.
        pieces.push_back(fmt::format("to_jsonb({})", quote_ident(alias)));
        break;
      case SelectItem::Kind::Column: {
        auto column = resolve_column(builder.schema, table, alias, item.column);
        if (!column) return std::unexpected(std::move(column.error()));
        auto sql = item.cast ? fmt::format("({})::{}", column->sql, *item.cast) : std::move(column->sql);
        auto key = item.alias                  ? *item.alias
                   : item.column.steps.empty() ? item.column.name
                                               : item.column.steps.back().key;
        pairs.emplace_back(std::move(key), std::move(sql));
        break;
      }
      case SelectItem::Kind::Embed: {
        const auto inner_path = embed_path(path, key_of(item));
        auto sql = embed_expression(builder, table, alias, item, maps, inner_path);
        if (!sql) return sql;
        pairs.emplace_back(key_of(item), std::move(*sql));
        break;
      }
    }
  }
  // 85 pairs make objects of 40, 40 and 5.
  for (std::size_t from = 0; from < pairs.size(); from += kPairsPerObject) {
    std::vector<std::string> args;
    for (std::size_t i = from; i < std::min(pairs.size(), from + kPairsPerObject); ++i)
      args.push_back(fmt::format("{}, {}", quote_literal(pairs[i].first), pairs[i].second));
    pieces.push_back(fmt::format("jsonb_build_object({})", fmt::join(args, ", ")));
  }
  if (pieces.empty()) return std::string("'{}'::jsonb");
  return fmt::format("{}", fmt::join(pieces, " || "));
}

// An inner embed drops the parent rows that have no match, so its join and filters are tested as
// an exists condition on the parent. This covers the list's own items, not their children, and
// expects the table under the alias _t.
std::expected<std::vector<std::string>, HttpError> inner_embed_conditions(SqlBuilder& builder, std::string_view table,
                                                                          const std::vector<SelectItem>& items,
                                                                          const EmbedMaps& maps) {
  std::vector<std::string> conditions;
  for (const auto& item : items) {
    if (item.kind != SelectItem::Kind::Embed || !item.inner) continue;
    auto scope = open_embed(builder, table, "_t", item, maps, key_of(item));
    if (!scope) return std::unexpected(std::move(scope.error()));
    conditions.push_back(fmt::format("exists (select 1 from public.{} {} where {})",
                                     quote_ident(scope->relationship.target), quote_ident(scope->alias),
                                     fmt::join(scope->conditions, " and ")));
  }
  return conditions;
}

}  // namespace zizo::server::rest
