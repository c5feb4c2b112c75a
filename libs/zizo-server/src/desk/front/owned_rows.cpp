#include "write.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kConversation =
    "select id::text from whatsapp_conversations where id = zizo_uuid($1) and organization_id = get_my_org_id()";
constexpr std::string_view kBooking =
    "select id::text from appointments where id = zizo_uuid($1) and organization_id = get_my_org_id()";
// A consent's subject is a visit or a person: both are numbered, so one id
// may name either.
constexpr std::string_view kSubject = R"sql(
  select id::text from patients where id = bigint_or_null($1) and organization_id = get_my_org_id()
  union all
  select id::text from patient_profiles where id = bigint_or_null($1) and organization_id = get_my_org_id()
  limit 1
)sql";

struct IdRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IdRow, (), (id))

std::expected<std::optional<std::string>, ApiError> owned(db::Tx& tx, std::string_view sql, std::string_view id) {
  auto row = tx.one_or_none<IdRow>(sql, id);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*row)->id));
}

}  // namespace

std::expected<std::optional<std::string>, ApiError> owned_conversation(db::Tx& tx, std::string_view id) {
  return owned(tx, kConversation, id);
}

std::expected<std::optional<std::string>, ApiError> owned_booking(db::Tx& tx, std::string_view id) {
  return owned(tx, kBooking, id);
}

std::expected<std::optional<std::string>, ApiError> owned_subject(db::Tx& tx, std::string_view id) {
  return owned(tx, kSubject, id);
}

std::expected<FrontReply, ApiError> queue_for_conversation(Context& ctx, const Actor& staff,
                                                           std::string_view conversation_id, std::string_view kind,
                                                           api::json::Object more) {
  auto& tx = ctx.tx;
  auto conversation = owned_conversation(tx, conversation_id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  if (!*conversation) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});

  api::json::Object payload{{"conversationId", std::move(**conversation)}};
  for (auto& member : more) payload.push_back(std::move(member));
  auto queued = queue_whatsapp_request(ctx, staff, kind, payload);
  if (!queued) return std::unexpected(std::move(queued.error()));
  return api::desk::front::front_reply::Requested{std::move(*queued)};
}

ApiError no_conversation() { return ApiError{ErrorCode::FrontRefused, "Which conversation is missing."}; }

}  // namespace zizo::server::desk::front
