#pragma once
// Reading the before and after objects of an audit entry, and the texts of
// their values in sentences.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zizo/api/json/value.hpp"

namespace zizo::api::audit::detail {

// An object as a map ordered by key; a name given twice keeps its last value.
class Fields {
 public:
  Fields() = default;
  explicit Fields(const json::Object& object);

  // Null when the member is missing (see `has`).
  const json::Value& get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::optional<std::string_view> string(std::string_view key) const;
  std::optional<std::string_view> non_empty_string(std::string_view key) const;
  std::vector<std::string_view> keys() const;  // ascending byte order
  bool empty() const { return members_.empty(); }

 private:
  std::vector<const json::Member*> members_;  // sorted by key, unique
};

std::string value_text(const json::Value& v);
std::string label_text(const json::Value& v);
std::string amount_text(const Fields& fields);
std::string commission_text(const Fields& fields);
std::string plan_text(const Fields& fields);
std::string underscore_text(std::string_view text);
// A number, a trimmed numeric string, or true as 1; anything else 0.
double number_of(const json::Value& v);
std::string detail_list(const std::vector<std::string>& parts);

}  // namespace zizo::api::audit::detail
