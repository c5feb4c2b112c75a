#include "zizo/server/tokens.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/api/uuid.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace zizo::server::tokens {

std::string time_ordered_uuid(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // 48 bits of milliseconds last until the year 10889; a clock before 1970 counts as 0.
  auto stamp = static_cast<std::uint64_t>(ms < 0 ? 0 : ms) & 0xffff'ffff'ffffULL;
  std::string hex = fmt::format("{:012x}", stamp) + random_hex(10);
  hex[12] = '7';  // version 7
  static constexpr std::string_view kVariant = "89ab";
  hex[16] = kVariant[api::hex_digit(hex[16]) & 3];
  return *api::canonical_uuid(hex);
}

}  // namespace zizo::server::tokens
