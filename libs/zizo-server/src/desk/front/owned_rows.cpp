/*
 * Looks up rows by id within the caller's own clinic and queues WhatsApp requests about
 * conversations. Each lookup filters on get_my_org_id(), so another clinic's id gives the same
 * empty result as an unknown one. queue_for_conversation builds on this: it confirms the
 * conversation first, then hands the payload to the request queue.
 */
#include "write.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kConversation =
    "select id::text from whatsapp_conversations where id = zizo_uuid($1) and organization_id = get_my_org_id()";
constexpr std::string_view kBooking =
    "select id::text from appointments where id = zizo_uuid($1) and organization_id = get_my_org_id()";
// A consent's subject is a visit or a person: both are numbered, so one id
// may name either, and only the desk knows which it meant ($2, or null).
constexpr std::string_view kSubjects = R"sql(
  select id::text as id, 'visit' as kind from patients
   where id = bigint_or_null($1) and organization_id = get_my_org_id() and coalesce($2, 'visit') = 'visit'
  union all
  select id::text, 'person' from patient_profiles
   where id = bigint_or_null($1) and organization_id = get_my_org_id() and coalesce($2, 'person') = 'person'
)sql";

struct IdRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IdRow, (), (id))

struct SubjectRow {
  std::string id;
  std::string kind;
};
BOOST_DESCRIBE_STRUCT(SubjectRow, (), (id, kind))

std::expected<std::optional<std::string>, ApiError> owned(db::Tx& tx, std::string_view sql, std::string_view id) {
  // Three outcomes: a failed query is an internal error, no row is an empty optional, and a row
  // gives its id as the database spells it.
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

// Can give two subjects for one id. With no kind, each coalesce falls back to its own arm's name,
// so both tables are searched and id 12 may come back as a visit and as a person. With "visit",
// the person arm compares 'visit' to 'person' and gives nothing.
std::expected<std::vector<ConsentSubjectRef>, ApiError> owned_subjects(db::Tx& tx, std::string_view id,
                                                                       std::optional<std::string_view> kind) {
  auto rows = tx.rows<SubjectRow>(kSubjects, id, kind);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<ConsentSubjectRef> found;
  for (auto& row : *rows) found.push_back({std::move(row.id), std::move(row.kind)});
  return found;
}

std::expected<FrontReply, ApiError> queue_for_conversation(Context& ctx, const Actor& staff,
                                                           std::string_view conversation_id, std::string_view kind,
                                                           api::json::Object more) {
  auto& tx = ctx.tx;
  auto conversation = owned_conversation(tx, conversation_id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  // Nothing is queued for a conversation the clinic does not have.
  if (!*conversation) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});

  // The payload carries the id read back from the table, not the caller's text. The members of
  // `more` follow it, so they should not repeat conversationId.
  api::json::Object payload{{"conversationId", std::move(**conversation)}};
  for (auto& member : more) payload.push_back(std::move(member));
  auto queued = queue_whatsapp_request(ctx, staff, kind, payload);
  if (!queued) return std::unexpected(std::move(queued.error()));
  // The reply carries the queued request's id; it means the request is waiting for the sender, not
  // that WhatsApp has acted on it.
  return api::desk::front::front_reply::Requested{std::move(*queued)};
}

// For a command that names no conversation at all, as when mark_read gets a blank id; an id that
// matches nothing gives FrontGone instead.
ApiError no_conversation() { return ApiError{ErrorCode::FrontRefused, "Which conversation is missing."}; }

}  // namespace zizo::server::desk::front
