/*
 * Lists the newest hundred support-access requests, of one clinic or of all clinics, for the
 * control reply. The statement brings each request's answer with two flags, ended and lapsed; the
 * run turns the three into one state word through the shared rule, so the SQL never names a state
 * itself.
 */
#include "help.hpp"
#include "zizo/api/rules/mappings.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::help {
namespace {

// Requests of a clinic that is gone are not listed; a request's answer is
// its own clinic's, whatever a synced answer of another clinic names.
constexpr std::string_view kSessions = R"sql(
select r.id::text as id, r.organization_id::text as org, o.name as clinic, r.staff_name, r.reason,
       to_char(r.asked_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') as asked_at,
       h.answer,
       r.ended_at is not null as ended, r.expires_at < now() as lapsed, r.end_reason,
       coalesce(u.staff_id::text = $2, false) as mine
  from public.zizo_help_requests r
  join public.organizations o on o.id = r.organization_id
  cross join lateral public.zizo_help_answer(r) h
  left join public.zizo_help_use u on u.request_id = r.id
 where $1::uuid is null or r.organization_id = $1::uuid
 order by r.asked_at desc
 limit 100)sql";

// Its members stand in the same order and under the same names as the columns kSessions selects;
// change the two together.
struct SessionRow {
  std::string id;
  std::string org;
  std::string clinic;
  std::string staff_name;
  std::string reason;
  std::string asked_at;
  std::optional<std::string> answer;
  bool ended = false;
  bool lapsed = false;
  std::optional<std::string> end_reason;
  bool mine = false;
};
BOOST_DESCRIBE_STRUCT(SessionRow, (),
                      (id, org, clinic, staff_name, reason, asked_at, answer, ended, lapsed, end_reason, mine))

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::HelpSessions& form) {
  // A null org makes the first half of the where clause true for each row, so every clinic's
  // requests come back.
  auto rows = ctx.tx.rows<SessionRow>(kSessions, form.org, ctx.caller.staff_id);
  if (!rows) return std::unexpected(control_internal_error(rows.error()));
  reply::Help help;
  help.sessions.reserve(rows->size());
  for (auto& row : *rows) {
    auto state = api::rules::help_state_of(row.answer, row.ended, row.lapsed);
    // The values are placed by position, so they must follow HelpRow's member order; most are
    // strings, and a swapped pair would still compile.
    help.sessions.push_back(HelpRow{
        std::move(row.id), std::move(row.org), std::move(row.clinic), std::move(row.staff_name), std::move(row.reason),
        std::move(row.asked_at), std::string(api::rules::help_state_word(state)), std::move(row.end_reason), row.mine});
  }
  return help;
}

}  // namespace zizo::server::control::help
