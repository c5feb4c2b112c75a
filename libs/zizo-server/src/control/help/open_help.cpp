/*
 * Opens a session on an allowed support request by signing a token for the clinic's support
 * member. The checks come first: role, request, asker, state, time. Only then is the member drawn,
 * the use recorded, the token signed and the audit entry written, with the database work going
 * through ctx.tx. The token is handed out only when all of these succeeded.
 */
#include "../audit.hpp"
#include "../roles.hpp"
#include "help.hpp"
#include "zizo/api/rules/mappings.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

#include <limits>

namespace zizo::server::control::help {
namespace {

using api::rules::HelpState;

// The clock is the database's, as the help gate's is, so the two hours end at
// the same second for both; and, as there, only the request's own clinic
// answers it.
constexpr std::string_view kRequest = R"sql(
select r.organization_id::text as org,
       h.answer,
       r.ended_at is not null as ended,
       round(extract(epoch from h.allowed_at))::bigint as first_allow,
       coalesce((select u.staff_id::text from public.zizo_help_use u where u.request_id = r.id), '') as asker,
       floor(extract(epoch from now()))::bigint as now
  from public.zizo_help_requests r
  cross join lateral public.zizo_help_answer(r) h
 where r.id = $1::uuid)sql";

// The coalesce keeps the time of the first opening, while last_at moves at each one.
constexpr std::string_view kUsed = R"sql(
update public.zizo_help_use set opened_at = coalesce(opened_at, now()), last_at = now() where request_id = $1::uuid)sql";

// first_allow is empty when allowed_at is null, and asker is an empty string when the request has
// no use row.
struct RequestRow {
  std::string org;
  std::optional<std::string> answer;
  bool ended = false;
  std::optional<std::int64_t> first_allow;
  std::string asker;
  std::int64_t now = 0;
};
BOOST_DESCRIBE_STRUCT(RequestRow, (), (org, answer, ended, first_allow, asker, now))

ApiError refused(std::string text) { return ApiError{ErrorCode::ControlRefused, std::move(text)}; }

// Stops at the largest value instead of adding past it, since signed overflow is undefined. With
// two hours as 7200 seconds, a first_allow of 1000 gives 8200.
std::int64_t deadline_of(std::int64_t first_allow) {
  if (first_allow > std::numeric_limits<std::int64_t>::max() - kHelpSeconds)
    return std::numeric_limits<std::int64_t>::max();
  return first_allow + kHelpSeconds;
}

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::OpenHelp& form) {
  if (auto allowed = refuse_finance(ctx.caller); !allowed) return std::unexpected(allowed.error());
  auto found = ctx.tx.one_or_none<RequestRow>(kRequest, form.id);
  if (!found) return std::unexpected(control_internal_error(found.error()));
  // The outer result tells of a failed query, the inner one of a query that found no row.
  if (!*found) return std::unexpected(refused("That request is not here."));
  const RequestRow& request = **found;
  if (request.asker != ctx.caller.staff_id)
    return std::unexpected(refused("Only the person who asked can open this session."));
  // Lapsed is passed as false because kRequest does not read expires_at; the deadline below sets
  // the time limit instead.
  const auto state = api::rules::help_state_of(request.answer, request.ended, false);
  if (!request.first_allow || (state != HelpState::Viewing && state != HelpState::Changing))
    return std::unexpected(refused("The clinic has not allowed this, or it has ended."));
  const std::int64_t deadline = deadline_of(*request.first_allow);
  // The deadline second itself is already too late, so the signed exp is later than iat.
  if (request.now >= deadline) return std::unexpected(refused("This session is over two hours old. Ask again."));

  // Drawn after the checks, so a refused call creates no support account.
  auto member = support_member(ctx.tx, request.org);
  if (!member) return std::unexpected(member.error());
  if (auto used = ctx.tx.query(kUsed, form.id); !used) return std::unexpected(control_internal_error(used.error()));

  // The signer writes the members in ascending byte order of their names.
  using api::json::Value;
  // exp is the deadline, not a span from iat, so opening again never lengthens a session: allowed
  // at 1000 and opened at 5000, it still ends at 8200. The subject is the support member; the
  // zizo_staff members name the operator behind it.
  Value claims{api::json::Object{
      {"aud", Value(tokens::kAudience)},
      {"email", Value(member->email)},
      {"exp", Value(deadline)},
      {"iat", Value(request.now)},
      {"role", Value("authenticated")},
      {"sub", Value(member->user_id)},
      {"zizo_help", Value(form.id)},
      {"zizo_org", Value(request.org)},
      {"zizo_staff", Value(ctx.caller.staff_id)},
      {"zizo_staff_email", Value(ctx.caller.email)},
      {"zizo_staff_name", Value(ctx.caller.name)},
  }};
  auto token = tokens::sign_jwt(ctx.state.signing_secret, claims);
  if (!token) {
    log::warn("zizo_server::control", "control: help token not signed: {}", token.error());
    return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  }
  auto audited = audit(ctx.tx, ctx.caller, {.action = "help.open", .organization = request.org, .target = form.id});
  if (!audited) return std::unexpected(audited.error());
  return reply::HelpOpen{HelpSession{std::move(*token), deadline}};
}

}  // namespace zizo::server::control::help
