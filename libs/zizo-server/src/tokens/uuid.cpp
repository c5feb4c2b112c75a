#include "zizo/server/tokens.hpp"

#include "zizo/api/uuid.hpp"

#include <cstdint>

namespace zizo::server::tokens {

std::string time_ordered_uuid(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // 48 bits of milliseconds last until the year 10889; a clock before 1970 counts as 0.
  return api::uuid_v7(static_cast<std::uint64_t>(ms < 0 ? 0 : ms), random_hex(10));
}

}  // namespace zizo::server::tokens
