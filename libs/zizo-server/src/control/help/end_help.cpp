/*
 * Ends an open help request and records who did it, both in the call's transaction.
 */
#include "../audit.hpp"
#include "../roles.hpp"
#include "help.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::help {
namespace {

// Any operator but finance may end any request, not only its asker's.
constexpr std::string_view kEnd = R"sql(
update public.zizo_help_requests
   set ended_at = now(), updated_at = now(), end_reason = 'Ended by ' || $2
 where id = $1::uuid and ended_at is null
returning organization_id::text as org)sql";

// The call carries only the request's id, so the update hands back the clinic for the audit entry.
struct EndedRow {
  std::string org;
};
BOOST_DESCRIBE_STRUCT(EndedRow, (), (org))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::EndHelp& form) {
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  auto ended = ctx.tx.one_or_none<EndedRow>(kEnd, form.id, ctx.caller.name);
  if (!ended) return std::unexpected(control_internal_error(ended.error()));
  // An unknown id and a request already ended both match no row and get this answer; the first end
  // time and reason stay. In a batch, this refusal rolls back the other members too.
  if (!*ended) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That session has already ended."});
  auto audited =
      audit(ctx.tx, ctx.caller, {.action = "help.end", .organization = std::move((*ended)->org), .target = form.id});
  if (!audited) return std::unexpected(audited.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::help
