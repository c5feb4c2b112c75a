#pragma once
// ASCII case for protocol words (header names, URL schemes, file extensions,
// log levels): only A-Z and a-z change. Text that people read is folded by
// the ICU wrapper, zizo/api/unicode.hpp, instead.

#include <algorithm>
#include <string>
#include <string_view>

namespace zizo::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Only tab and the visible range, space included (32 to 126): what a header
// value may hold before a program reads it as text.
constexpr bool visible(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

}  // namespace zizo::ascii
