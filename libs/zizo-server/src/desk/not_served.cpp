/*
 * Logs the variant at error level, because the ApiError returned does not name it.
 */
#include "not_served.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::desk {

ApiError not_served(std::string_view variant) {
  log::error("zizo_server::desk", "desk: {} is not served yet", variant);
  return ApiError{ErrorCode::Internal, std::nullopt};
}

}  // namespace zizo::server::desk
