// Golden adapters of audit sentences.

#include "zizo/api/audit/audit_sentence.hpp"
#include "zizo/testing/golden.hpp"

namespace zizo::api::golden {
namespace {

ZIZO_GOLDEN_TABLES(ZIZO_TEST_DIR "/golden");

namespace json = boost::json;

// Rebuilds a parsed boost::json tree as the library's own value type, calling itself for array
// items and object members. Signed, unsigned and floating numbers keep their separate kinds, so an
// integer does not pass through a double.
api::json::Value value_of(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return nullptr;
    case json::kind::bool_:
      return v.get_bool();
    case json::kind::int64:
      return v.get_int64();
    case json::kind::uint64:
      return v.get_uint64();
    case json::kind::double_:
      return v.get_double();
    case json::kind::string:
      return std::string(v.get_string());
    case json::kind::array: {
      api::json::Array items;
      for (const auto& item : v.get_array()) items.push_back(value_of(item));
      return items;
    }
    case json::kind::object: {
      api::json::Object members;
      for (const auto& [key, item] : v.get_object()) members.push_back({std::string(key), value_of(item)});
      return members;
    }
  }
  // Reached only for a kind outside the cases above, each of which returns.
  return nullptr;
}

// Keeps an absent key apart from a null one: absent gives nullopt, while a present null gives a
// value that holds null.
std::optional<api::json::Value> optional_value(const json::value& entry, std::string_view key) {
  const auto* found = entry.as_object().if_contains(key);
  if (!found) return std::nullopt;
  return value_of(*found);
}

ZIZO_GOLDEN("audit_sentence") {
  // before and after may hold JSON of whatever shape, so they go through optional_value; the other
  // members are read as text.
  audit::AuditEntry entry{
      .action = text(member(input, "action")),
      .entity_id = text(member(input, "entity_id")),
      .entity_label = optional_text(member(input, "entity_label")),
      .actor_name = optional_text(member(input, "actor_name")),
      .reason = optional_text(member(input, "reason")),
      .reverses_id = optional_text(member(input, "reverses_id")),
      .before = optional_value(input, "before"),
      .after = optional_value(input, "after"),
  };
  return json::value(audit::audit_sentence(entry));
}

ZIZO_GOLDEN("audit_number_text") { return json::value(audit::audit_number_text(number(input))); }

}  // namespace
}  // namespace zizo::api::golden
