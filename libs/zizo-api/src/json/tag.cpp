/*
 * Finds which variant an internally tagged value names and takes the tag out, leaving the rest in
 * place for whatever reads the variant's content. An object carries the tag as a member, an array
 * as its first element; other values are refused. The tag is removed only once it has been
 * understood, so a refusal leaves the value as it was.
 */
#include "zizo/api/json/read.hpp"

#include <algorithm>
#include <string>

namespace zizo::api::json::detail {

namespace {

// A nested tag names its variant by wire name or by number in declaration order.
std::expected<std::size_t, Error> variant_index(const Value& tag, const TagSpec& spec) {
  if (const auto* name = tag.get_if<std::string>()) {
    auto it = std::find(spec.variants.begin(), spec.variants.end(), *name);
    if (it == spec.variants.end()) return fail(unknown_variant(*name, spec.variants));
    return static_cast<std::size_t>(it - spec.variants.begin());
  }
  // Only the unsigned alternative counts as a number here. With three variants, 2 picks the last
  // and 3 is refused with "variant index 0 <= i < 3".
  if (const auto* number = tag.get_if<std::uint64_t>()) {
    if (*number >= spec.variants.size())
      return fail(invalid_value(tag, "variant index 0 <= i < " + std::to_string(spec.variants.size())));
    return static_cast<std::size_t>(*number);
  }
  return fail(invalid_type(tag, "variant identifier"));
}

}  // namespace

std::expected<std::size_t, Error> take_tag(Value& v, const TagSpec& spec) {
  if (auto* members = v.get_if<Object>()) {
    std::optional<std::size_t> index;
    auto tag = members->end();
    for (auto it = members->begin(); it != members->end(); ++it) {
      if (it->key != spec.tag_member) continue;
      // The scan goes on after a match so that a second tag is refused rather than left among the
      // members.
      if (index) return fail(duplicate_field(spec.tag_member));
      auto found = variant_index(it->value, spec);
      if (!found) return found;
      index = *found;
      tag = it;
    }
    if (!index) return fail(missing_field(spec.tag_member));
    // Erasing waits for the end of the scan, as it would invalidate the iterator the loop runs on.
    members->erase(tag);
    return *index;
  }
  if (auto* items = v.get_if<Array>()) {
    if (items->empty()) return fail(missing_field(spec.tag_member));
    auto found = variant_index(items->front(), spec);
    if (found) items->erase(items->begin());
    return found;
  }
  return fail(invalid_type(v, "internally tagged enum " + std::string(spec.type_name)));
}

}  // namespace zizo::api::json::detail
