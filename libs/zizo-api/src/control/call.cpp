/*
 * Converts control calls and roles between their C++ values and the words and JSON text that stand
 * for them. Reading, writing and the word tables all come from the json traits, so both directions
 * share one set of names.
 */
#include "zizo/api/control/call.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/traits.hpp"
#include "zizo/api/json/write.hpp"

#include <algorithm>

namespace zizo::api::control {

std::string_view role_word(ControlRole role) { return json::word_of(role); }

// Walks the table that pairs each word with a role by index; the match is exact, and an unknown
// word gives nullopt.
std::optional<ControlRole> control_role_from_str(std::string_view word) {
  const auto& table = json::words<ControlRole>();
  for (std::size_t i = 0; i < table.views.size(); ++i)
    if (table.views[i] == word) return table.values[i];
  return std::nullopt;
}

std::string_view call_tag(const Call& call) {
  return std::visit([](const auto& variant) { return std::remove_cvref_t<decltype(variant)>::tag; },
                    static_cast<const call::Variants&>(call));
}

// Gives the position of the name in the tag list, so the first tag yields 0, not nullopt.
std::optional<std::size_t> call_tag_from_name(std::string_view name) {
  const auto& tags = json::variant_tags<Call>();
  const auto* found = std::find(tags.begin(), tags.end(), name);
  if (found == tags.end()) return std::nullopt;
  return static_cast<std::size_t>(found - tags.begin());
}

std::expected<Call, json::Error> read_call(std::string_view body) { return json::read<Call>(body); }

std::string call_json(const Call& call) { return json::to_json(call); }

}  // namespace zizo::api::control
