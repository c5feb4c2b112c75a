#include "frame.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/desk/row_insert.hpp"

namespace zizo::server::desk::records {

namespace json = api::json;

std::expected<wire::RecordsReply, ApiError> remind(db::Tx& tx, const RecordsActor& actor,
                                                   const wire::records_command::Remind& request,
                                                   std::chrono::system_clock::time_point now) {
  if (api::unicode::trim(request.visit_id).empty())
    return std::unexpected(ApiError{ErrorCode::RecordsRefused, "Which visit is missing."});
  // The sender messages whoever the visit names: only this clinic's visits.
  auto visit = clinic_visit(tx, request.visit_id);
  if (!visit) return std::unexpected(std::move(visit.error()));

  auto id = auth::random_uuid();
  const auto at = api::utc_millis_text(now);
  json::Object row{
      {"id", id},
      {"organization_id", actor.org_id},
      {"kind", "payment_reminder"},
      {"payload", json::Object{{"visitId", std::to_string(visit->id)}}},
      {"requested_by", actor.user_id},
      {"requested_by_name", json::or_null(actor.full_name)},
      {"requested_at", at},
      {"status", "pending"},
      {"result", nullptr},
      {"message_id", nullptr},
      {"processed_at", nullptr},
      {"created_at", at},
      {"updated_at", at},
  };
  auto inserted = insert_records_row(tx, "whatsapp_requests", json::Value(std::move(row)));
  if (!inserted) {
    log::warn(kMoneyLog, "records: WhatsApp request refused: {}", inserted.error().message);
    return std::unexpected(
        ApiError{ErrorCode::RecordsRefused, inserted.error().from_server
                                                ? inserted.error().message
                                                : std::string("Could not record the WhatsApp request.")});
  }
  return wire::records_reply::Requested{std::move(id)};
}

}  // namespace zizo::server::desk::records
