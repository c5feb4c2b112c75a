/*
 * Queues a WhatsApp payment reminder for one visit and answers with the id of the queued request;
 * nothing is sent here. The visit is first confirmed by `clinic_visit`, and the request is queued
 * on the same transaction.
 */
#include "frame.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/desk/whatsapp_request.hpp"

namespace zizo::server::desk::records {

namespace json = api::json;

std::expected<wire::RecordsReply, ApiError> remind(Context& ctx, const wire::records_command::Remind& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  // Caught here because `parse_visit_id` would answer a blank id with the not-in-clinic refusal
  // instead of saying that it is missing.
  if (api::unicode::trim(request.visit_id).empty())
    return std::unexpected(ApiError{ErrorCode::RecordsRefused, "Which visit is missing."});
  // The sender messages whoever the visit names: only this clinic's visits.
  auto visit = clinic_visit(tx, request.visit_id);
  if (!visit) return std::unexpected(std::move(visit.error()));

  auto id = queue_whatsapp_request(tx, {actor.org_id, actor.user_id, actor.full_name}, auth::random_uuid(),
                                   "payment_reminder", json::Object{{"visitId", std::to_string(visit->id)}}, now);
  if (!id) {
    // The log gets the underlying message in either case; the desk sees it only when it came from
    // the database server, and a fixed sentence otherwise.
    log::warn(kMoneyLog, "records: WhatsApp request refused: {}", id.error().message);
    return std::unexpected(ApiError{
        ErrorCode::RecordsRefused, id.error().from_server ? id.error().message : std::string(kWhatsAppRequestRefused)});
  }
  return wire::records_reply::Requested{std::move(*id)};
}

}  // namespace zizo::server::desk::records
