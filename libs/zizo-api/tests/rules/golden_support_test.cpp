/*
 * Holds the JSON readers that the fillers share, where null and an absent text stand for each
 * other, and gathers their adapters into one map, built on the first call.
 */
#include "golden.hpp"

namespace zizo::api::rules::golden {

// as_string throws on anything but a string, so a null must go through optional_text_of.
std::string text_of(const boost::json::value& v) { return std::string(v.as_string()); }

std::optional<std::string> optional_text_of(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  return text_of(v);
}

boost::json::value optional_json(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::string(*text);
}

const Adapters& adapters() {
  static const Adapters all = [] {
    Adapters into;
    add_money(into);
    add_phone(into);
    add_catalogue(into);
    add_forms(into);
    add_mappings(into);
    return into;
  }();
  return all;
}

}  // namespace zizo::api::rules::golden
