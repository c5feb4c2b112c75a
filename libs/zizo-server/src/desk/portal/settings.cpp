/*
 * Turns environment variables into optional strings, so that a missing value and an unusable one
 * look the same to callers.
 */
#include "settings.hpp"

#include "zizo/api/rules/phone.hpp"
#include "zizo/api/unicode.hpp"

#include <cstdlib>

namespace zizo::server::desk::portal {

std::optional<std::string> env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !api::unicode::valid_utf8(value)) return std::nullopt;
  auto trimmed = api::unicode::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> platform_wa_number() {
  auto chosen = env_trimmed("OSTREL_WA_NUMBER");
  // The fallback depends on blankness, not on digits: a first variable of "none" is chosen, and
  // the function then gives nothing.
  if (!chosen) chosen = env_trimmed("NEXT_PUBLIC_OSTREL_WA_NUMBER");
  if (!chosen) return std::nullopt;
  auto digits = api::rules::digits_only(*chosen);
  if (digits.empty()) return std::nullopt;
  return digits;
}

}  // namespace zizo::server::desk::portal
