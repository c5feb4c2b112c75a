/*
 * Decides whether one dotted version text is newer than another by turning each into a list of
 * numbers and comparing the lists.
 */
#include "zizo/api/updates/version.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

namespace zizo::api::updates {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::uint64_t part_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t number = 0;
  // The check on end refuses a part with trailing text, so "3-beta" counts as 0 and not 3; a
  // number past 64 bits also counts as 0.
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
  if (error != std::errc{} || end != part.data() + part.size()) return 0;
  return number;
}

std::vector<std::uint64_t> numbers(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  while (true) {
    auto dot = text.find('.');
    parts.push_back(part_number(text.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

// Vectors compare part by part, so 1.10 beats 1.9, and 1.2.0 beats 1.2 because it is longer.
bool version_is_newer(std::string_view a, std::string_view b) { return numbers(a) > numbers(b); }

}  // namespace zizo::api::updates
