#include "zizo/platform/environment.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zizo::platform {

std::uint16_t port_setting(const char* name, std::uint16_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return fallback;
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return port;
}

}  // namespace zizo::platform
