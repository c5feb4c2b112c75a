#pragma once
// A table request as its query string and headers give it: the select list,
// the filters, order, limit and offset per embed path, the written and the
// conflict columns, and what the Prefer and Accept headers ask for.

#include "zizo/server/http/message.hpp"
#include "zizo/server/rest/select.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::rest {

struct PreferFlags {
  bool return_representation = false;
  bool want_count = false;
  bool merge_duplicates = false;
  bool ignore_duplicates = false;
  bool operator==(const PreferFlags&) const = default;
};

struct TableRequest {
  std::vector<SelectItem> select_items{SelectItem{}};
  std::optional<std::vector<std::string>> insert_columns;
  std::optional<std::vector<std::string>> conflict_columns;
  EmbedMaps maps;
  PreferFlags prefer;
  bool want_object = false;
};

// The query's members in their order, into the request; the first that fails
// gives its message.
std::expected<TableRequest, std::string> parse_table_query(
    const std::vector<std::pair<std::string, std::string>>& members);

// Every Prefer value; a token sets a flag only when it is spelled exactly.
PreferFlags read_prefer(const http::Headers& headers);
// The first Accept value names the single-object media type.
bool wants_object(const http::Headers& headers);

}  // namespace zizo::server::rest
