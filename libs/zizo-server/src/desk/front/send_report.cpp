#include "write.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

// The clinic's visit of a slip as the desk typed it, whatever its case. The
// request names the visit as the clinic holds it, by its slip and its id,
// so that a visit given a new slip or id later (a put-back PC's) takes its
// pending report with it, and a slip typed wrong names no one.
constexpr std::string_view kVisitOfSlip = R"sql(
  select id::text as id, slip_number from patients
   where organization_id = get_my_org_id() and upper(slip_number) = upper($1)
   limit 1
)sql";

struct VisitRow {
  std::string id;
  std::string slip_number;
};
BOOST_DESCRIBE_STRUCT(VisitRow, (), (id, slip_number))

}  // namespace

std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SendReport& command) {
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& staff = *found_actor;
  if (blank(command.conversation_id)) return std::unexpected(no_conversation());
  if (blank(command.slip_number))
    return std::unexpected(ApiError{ErrorCode::FrontRefused, "Enter the slip number of the visit."});
  auto conversation = owned_conversation(ctx.tx, command.conversation_id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  if (!*conversation) return std::unexpected(ApiError{ErrorCode::FrontGone, std::nullopt});
  auto visit = ctx.tx.one_or_none<VisitRow>(kVisitOfSlip, api::unicode::trim(command.slip_number));
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!*visit)
    return std::unexpected(ApiError{ErrorCode::FrontRefused, "No visit of this clinic has that slip number."});
  return queue_for_conversation(
      ctx, staff, **conversation, "send_report",
      {{"slipNumber", std::move((*visit)->slip_number)}, {"visitId", std::move((*visit)->id)}});
}

}  // namespace zizo::server::desk::front
