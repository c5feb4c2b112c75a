/*
 * Builds the error of a refused sync request, its code taken from the status: 422 gives
 * ZIZO-SYNC-422.
 */
#include "zizo/server/sync/cloud/refusal.hpp"

namespace zizo::server::sync::cloud {

HttpError sync_refusal(std::uint16_t status, std::string message) {
  return HttpError::with_message(status, "ZIZO-SYNC-" + std::to_string(status), std::move(message));
}

}  // namespace zizo::server::sync::cloud
