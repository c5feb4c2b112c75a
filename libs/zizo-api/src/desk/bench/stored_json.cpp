/*
 * Turns JSON kept as text into typed rows and lists. Bad input mostly becomes null, empty text or
 * an empty list; only the parameter definitions report an error to the caller.
 */
#include "zizo/api/desk/bench/stored_json.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"

#include <string>
#include <utility>

namespace zizo::api::desk::bench {
namespace {

// Missing and null members become empty text, strings are copied without quotes, and other values
// are written as JSON, so the number 5 gives "5".
std::string member_text(const json::Value& row, std::string_view name) {
  const json::Value* member = row.find(name);
  if (!member || member->is_null()) return {};
  if (const auto* text = member->get_if<std::string>()) return *text;
  return json::to_json(*member);
}

}  // namespace

json::Value json_value_from_text(std::optional<std::string_view> stored) {
  if (!stored) return json::Value{};
  auto value = json::parse(*stored);
  if (!value) return json::Value{};
  // The stored value may be JSON that was encoded twice, such as "[1]" inside a string. One such
  // layer is removed; a plain string whose text is not JSON gives null.
  if (const auto* inner = value->get_if<std::string>()) {
    auto again = json::parse(*inner);
    return again ? std::move(*again) : json::Value{};
  }
  return std::move(*value);
}

std::expected<std::vector<ParamDef>, json::Error> param_def_list_from_value(json::Value value) {
  return json::from_value<std::vector<ParamDef>>(std::move(value));
}

std::vector<visit::ResultRow> result_rows_from_json(const json::Value& value) {
  const auto* items = value.get_if<json::Array>();
  if (!items) return {};
  std::vector<visit::ResultRow> rows;
  rows.reserve(items->size());
  for (const auto& item : *items) {
    if (!item.get_if<json::Object>()) {
      // An item that is not an object still yields an empty row, so rows keep the positions of
      // their items.
      rows.emplace_back();
      continue;
    }
    const json::Value* flag = item.find("flag");
    // A flag counts only when it is a string; unlike the other members, a number is not converted.
    const auto* flag_text = flag ? flag->get_if<std::string>() : nullptr;
    rows.push_back(visit::ResultRow{member_text(item, "parameter"), member_text(item, "result"),
                                    member_text(item, "unit"), member_text(item, "range"),
                                    flag_text ? std::optional<std::string>(*flag_text) : std::nullopt});
  }
  return rows;
}

std::vector<results::Antibiotic> antibiotics_from_json(json::Value value) {
  auto panel = json::from_value<std::vector<results::Antibiotic>>(std::move(value));
  return panel ? std::move(*panel) : std::vector<results::Antibiotic>{};
}

}  // namespace zizo::api::desk::bench
