#include "zizo/api/json/raw.hpp"

#include <algorithm>

namespace zizo::api::json {
namespace {

bool json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Copies runs rather than characters: a sync page passes a few MiB through here.
void append_without_outer_space(std::string& out, std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    std::size_t run = i;
    while (i < n && text[i] != '"' && !json_white_space(text[i])) ++i;
    out.append(text.data() + run, i - run);
    if (i == n) break;
    if (text[i] != '"') {
      ++i;
      continue;
    }
    // A string as it stands, its escapes included: an escaped quote does not end it.
    run = i++;
    while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    i = std::min(i + 1, n);
    out.append(text.data() + run, i - run);
  }
}

std::string without_outer_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_without_outer_space(out, text);
  return out;
}

RawJson RawJson::from_stored(std::string_view text) {
  RawJson raw;
  raw.text_ = without_outer_space(text);
  return raw;
}

RawJson RawJson::from_compact(std::string text) {
  RawJson raw;
  raw.text_ = std::move(text);
  return raw;
}

}  // namespace zizo::api::json
