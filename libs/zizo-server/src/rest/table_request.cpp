/*
 * Turns the query members and headers of a table request into typed values. parse_table_query
 * hands the members in their given order to read_member, which splits each key into a path and a
 * name, picks a parser by the name and stores the result in one shared TableRequest. The first
 * failure ends the parse and its text becomes the error. read_prefer and wants_object look at
 * headers alone and pass over values that is_header_text refuses.
 */
#include "zizo/server/rest/table_request.hpp"

#include "zizo/api/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace zizo::server::rest {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits, nothing else; below 1 counts as 0.
std::optional<std::int64_t> read_count(std::string_view text) {
  auto digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
  // from_chars takes a minus but no plus, so only the plus is cut from the text it reads. "+7"
  // gives 7 and "-5" gives 0, while "", "+-5" and a number too large for 64 bits give nullopt.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return std::max<std::int64_t>(value, 0);
}

// Yields at least one piece: empty text gives one empty string, and "a,,b" keeps its empty middle.
std::vector<std::string> split_commas(std::string_view text, bool strip_quotes) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = text.find(',');
    auto piece = api::unicode::trim(text.substr(0, comma));
    if (strip_quotes) {
      while (piece.starts_with('"')) piece.remove_prefix(1);
      while (piece.ends_with('"')) piece.remove_suffix(1);
    }
    out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// Returns the error text, so nullopt means the member was stored.
std::optional<std::string> read_member(TableRequest& request, std::string_view key, std::string_view value) {
  std::string_view path;
  std::string_view name = key;
  // The last dot parts path from name: "items.tags.limit" gives "items.tags" and "limit". A key
  // with an arrow stays whole, because a dot in it may belong to a JSON key.
  if (key.find("->") == std::string_view::npos) {
    if (const auto dot = key.rfind('.'); dot != std::string_view::npos) {
      path = key.substr(0, dot);
      name = key.substr(dot + 1);
    }
  }
  auto& maps = request.maps;
  if (name == "or" || name == "and") {
    bool negated = false;
    // For "items.not.or" the path arrives as "items.not"; cutting the "not" and the dot before it
    // leaves "items", the key that the path's other filters are stored under.
    if (path.ends_with("not")) {
      negated = true;
      path.remove_suffix(3);
      while (path.ends_with('.')) path.remove_suffix(1);
    }
    auto group = parse_logic_filter(name == "and", negated, value);
    if (!group) return std::move(group.error());
    // Filters of one path pile up, whereas a repeated order, limit or offset replaces the earlier
    // one.
    maps.filters[std::string(path)].push_back(std::move(*group));
    return std::nullopt;
  }
  if (name == "order") {
    std::vector<OrderItem> items;
    for (const auto& piece : split_top_level(value)) {
      auto item = parse_order_item(piece);
      if (!item) return std::move(item.error());
      items.push_back(std::move(*item));
    }
    maps.orders[std::string(path)] = std::move(items);
    return std::nullopt;
  }
  if (name == "limit" || name == "offset") {
    auto count = read_count(value);
    if (!count) return fmt::format("bad {} \"{}\"", name, value);
    (name == "limit" ? maps.limits : maps.offsets)[std::string(path)] = *count;
    return std::nullopt;
  }
  // Select, columns and on_conflict are special only without a path: "items.select" falls through
  // to the end and is read as a filter on a column named select.
  if (path.empty() && name == "select") {
    auto items = parse_select(value);
    if (!items) return std::move(items.error());
    request.select_items = std::move(*items);
    return std::nullopt;
  }
  if (path.empty() && name == "columns") {
    request.insert_columns = split_commas(value, true);
    return std::nullopt;
  }
  if (path.empty() && name == "on_conflict") {
    request.conflict_columns = split_commas(value, false);
    return std::nullopt;
  }
  auto column = parse_column_path(name);
  if (!column) return std::move(column.error());
  auto leaf = parse_filter_leaf(std::move(*column), value);
  if (!leaf) return std::move(leaf.error());
  maps.filters[std::string(path)].push_back(std::move(*leaf));
  return std::nullopt;
}

bool is_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte < 127);
  });
}

}  // namespace

std::expected<TableRequest, std::string> parse_table_query(
    const std::vector<std::pair<std::string, std::string>>& members) {
  TableRequest request;
  for (const auto& [key, value] : members)
    if (auto failure = read_member(request, key, value)) return std::unexpected(std::move(*failure));
  return request;
}

PreferFlags read_prefer(const http::Headers& headers) {
  PreferFlags flags;
  for (const auto& field : headers.fields()) {
    if (!http::iequals(field.name, "prefer") || !is_header_text(field.value)) continue;
    // Repeated fields add up, since a token can set a flag but not clear one. Tokens are compared
    // with case and unknown ones are ignored.
    for (const auto& token : split_commas(field.value, false)) {
      if (token == "return=representation")
        flags.return_representation = true;
      else if (token == "count=exact" || token == "count=planned" || token == "count=estimated")
        flags.want_count = true;
      else if (token == "resolution=merge-duplicates")
        flags.merge_duplicates = true;
      else if (token == "resolution=ignore-duplicates")
        flags.ignore_duplicates = true;
    }
  }
  return flags;
}

bool wants_object(const http::Headers& headers) {
  auto accept = headers.get("accept");
  // A substring match, so the type counts anywhere in a list and with a suffix, as in
  // "application/vnd.pgrst.object+json".
  return accept && is_header_text(*accept) && accept->find("vnd.pgrst.object") != std::string_view::npos;
}

}  // namespace zizo::server::rest
