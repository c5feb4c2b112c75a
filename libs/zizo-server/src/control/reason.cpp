/*
 * Trims an operator's reason and refuses one that is too short.
 */
#include "reason.hpp"

#include "zizo/api/unicode.hpp"

namespace zizo::server::control {

std::expected<std::string, ApiError> require_reason(std::string_view reason) {
  constexpr std::size_t kShortest = 3;
  auto trimmed = api::unicode::trim(reason);
  // Size counts bytes, not letters: "ok" is refused, while "éa" passes with three bytes in UTF-8.
  if (trimmed.size() < kShortest) return std::unexpected(ApiError{ErrorCode::ControlRefused, "Give a reason."});
  return std::string(trimmed);
}

}  // namespace zizo::server::control
