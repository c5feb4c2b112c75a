/*
 * Reads a desk query from JSON, writes one back, and finds its tag from the type of whichever
 * variant it holds, without reading the variant's value.
 */
#include "zizo/api/desk/query.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"

namespace zizo::api::desk {

std::expected<Query, json::Error> read_query(std::string_view body) { return json::read<Query>(body); }

std::string query_json(const Query& query) { return json::to_json(query); }

std::string_view query_tag(const Query& query) {
  return std::visit([](const auto& variant) { return std::remove_cvref_t<decltype(variant)>::tag; },
                    static_cast<const query::Variants&>(query));
}

}  // namespace zizo::api::desk
