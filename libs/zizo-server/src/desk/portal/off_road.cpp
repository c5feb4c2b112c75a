/*
 * Refuses portal requests that arrive with a desk Context. Both overloads leave the context and
 * the request unread, and share one helper that logs which kind came and builds the error, without
 * detail.
 */
#include "portal.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::desk {
namespace {

ApiError off_road(std::string_view what) {
  log::warn("zizo_server::desk", "desk: a portal {} reached a desk transaction", what);
  return ApiError{ErrorCode::Internal, std::nullopt};
}

}  // namespace

std::expected<api::desk::portal::PortalAnswer, ApiError> run(Context&, const api::desk::portal::PortalQuery&) {
  return std::unexpected(off_road("query"));
}

std::expected<api::desk::portal::PortalReply, ApiError> run(Context&, const api::desk::portal::PortalCommand&) {
  return std::unexpected(off_road("command"));
}

}  // namespace zizo::server::desk
