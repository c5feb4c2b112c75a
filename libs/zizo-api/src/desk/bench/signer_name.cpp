/*
 * Picks the name to show for a signer from fields that may be missing or blank. Each field is
 * trimmed before it is tested, so white space counts as missing.
 */
#include "zizo/api/desk/bench/signer_name.hpp"

#include "zizo/api/unicode.hpp"

#include <string_view>

namespace zizo::api::desk::bench {
namespace {

std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? unicode::trim(*text) : std::string_view{};
}

}  // namespace

std::string signer_name(const std::optional<std::string>& full_name, const std::optional<std::string>& first_name,
                        const std::optional<std::string>& surname, const std::optional<std::string>& last_name) {
  if (auto full = trimmed(full_name); !full.empty()) return std::string(full);
  auto family = trimmed(surname);
  // The last name is used only when the surname is blank.
  if (family.empty()) family = trimmed(last_name);
  auto first = trimmed(first_name);
  // With one part missing the other stands alone, without a stray space; with both missing the
  // result is empty.
  if (first.empty() || family.empty()) return std::string(first.empty() ? family : first);
  std::string name(first);
  name += ' ';
  name += family;
  return name;
}

}  // namespace zizo::api::desk::bench
