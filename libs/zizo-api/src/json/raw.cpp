#include "zizo/api/json/raw.hpp"

namespace zizo::api::json {

std::string without_outer_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

RawJson RawJson::from_stored(std::string_view text) {
  RawJson raw;
  raw.text_ = without_outer_space(text);
  return raw;
}

}  // namespace zizo::api::json
