/*
 * Queues a WhatsApp request in a staff member's name. When the queue fails, the log gets the
 * error's text and the desk a refusal worded by refusal_detail.
 */
#include "common.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/desk/whatsapp_request.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::front {

std::expected<std::string, ApiError> queue_whatsapp_request(Context& ctx, const Actor& staff, std::string_view kind,
                                                            const api::json::Object& payload) {
  auto& tx = ctx.tx;
  // One reading of the clock serves both the time-ordered id and the time handed to the queue, so
  // the two agree.
  auto now = ctx.now();
  auto id = desk::queue_whatsapp_request(tx, {staff.org_id, staff.user_id, staff.full_name},
                                         tokens::time_ordered_uuid(now), kind, payload, now);
  if (!id) {
    log::warn(kCommonLog, "front: WhatsApp request refused: {}", id.error().text());
    return std::unexpected(ApiError{ErrorCode::FrontRefused, refusal_detail(id.error(), kWhatsAppRequestRefused)});
  }
  return std::move(*id);
}

}  // namespace zizo::server::desk::front
