/*
 * Records a WhatsApp request as a pending row and gives back its id. The insert runs in the
 * caller's transaction, so the request stays only if that transaction commits.
 */
#include "zizo/server/desk/whatsapp_request.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/server/desk/row_insert.hpp"

#include <utility>

namespace zizo::server::desk {

std::expected<std::string, db::DbError> queue_whatsapp_request(db::Tx& tx, const WhatsAppRequester& requester,
                                                               std::string id, std::string_view kind,
                                                               api::json::Object payload,
                                                               std::chrono::system_clock::time_point now) {
  namespace json = api::json;
  // One text serves the requested, created and updated times, so the three are equal on a new row.
  auto at = api::utc_millis_text(now);
  // Each key must be a column of whatsapp_requests in plain lower-case letters and underscores, or
  // the insert leaves it out.
  json::Object row{
      {"id", id},
      {"organization_id", requester.organization_id},
      {"kind", kind},
      {"payload", std::move(payload)},
      {"requested_by", requester.user_id},
      {"requested_by_name", requester.name ? json::Value(*requester.name) : json::Value(nullptr)},
      {"requested_at", at},
      {"status", "pending"},
      {"result", nullptr},
      {"message_id", nullptr},
      {"processed_at", nullptr},
      {"created_at", at},
      {"updated_at", at},
  };
  auto inserted = insert_records_row(tx, "whatsapp_requests", json::Value(std::move(row)));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return id;
}

}  // namespace zizo::server::desk
