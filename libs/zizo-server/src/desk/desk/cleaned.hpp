#pragma once
// The desk's quick-entry texts: trimmed of white space as Unicode defines it,
// an optional one none when nothing is left.

#include "zizo/api/unicode.hpp"

#include <optional>
#include <string>

namespace zizo::server::desk::referrers {

inline std::optional<std::string> cleaned(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = api::unicode::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace zizo::server::desk::referrers
