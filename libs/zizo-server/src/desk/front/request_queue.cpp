#include "common.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kRefused = "Could not record the WhatsApp request.";

}  // namespace

std::expected<std::string, ApiError> queue_whatsapp_request(db::Tx& tx, const FrontStaff& staff, std::string_view kind,
                                                            const api::json::Object& payload) {
  auto clock = std::chrono::system_clock::now();
  auto id = tokens::time_ordered_uuid(clock);
  auto now = row_time(clock);
  api::json::Object row{
      {"id", id},
      {"organization_id", staff.organization_id},
      {"kind", kind},
      {"payload", payload},
      {"requested_by", staff.id},
      {"requested_by_name", api::json::or_null(staff.name)},
      {"requested_at", now},
      {"status", "pending"},
      {"result", nullptr},
      {"message_id", nullptr},
      {"processed_at", nullptr},
      {"created_at", now},
      {"updated_at", now},
  };
  if (auto inserted = insert_records_row(tx, "whatsapp_requests", row); !inserted) {
    log::warn(kCommonLog, "front: WhatsApp request refused: {}", inserted.error().text());
    return std::unexpected(ApiError{ErrorCode::FrontRefused, refusal_detail(inserted.error(), kRefused)});
  }
  return id;
}

}  // namespace zizo::server::desk::front
