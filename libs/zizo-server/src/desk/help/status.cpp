/*
 * Reads the clinic's current support request and reduces it to what the help bar needs. The query
 * settles expiry, ending and the viewer's roles by the database's clock and functions, and
 * help_state_of makes one state of them. The command that answers a request calls the same
 * help_status before and after storing, so the bar and the answer follow one rule.
 */
#include "help.hpp"

#include "zizo/server/desk/help.hpp"

#include <boost/describe/class.hpp>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

// The clinic's newest request asked in the last 3 hours, read with the
// caller's own rights. "ended" also covers a first allowance more than 2 hours
// old, which the gate no longer admits.
constexpr std::string_view kCurrentRequest = R"sql(
  select q.id::text as id, q.staff_name, q.reason, q.expires_at < now() as expired,
         q.ended_at is not null or coalesce(h.allowed_at < now() - interval '2 hours', false) as ended,
         h.answer, public.zizo_is_support() as viewer_is_support, public.is_admin() as viewer_is_admin
    from public.zizo_help_requests q
    cross join lateral public.zizo_help_answer(q) h
   where q.organization_id = public.get_my_org_id() and q.asked_at > now() - interval '3 hours'
   order by q.asked_at desc
   limit 1
)sql";

struct RequestRow {
  std::string id;
  std::string staff_name;
  std::string reason;
  bool expired = false;
  bool ended = false;
  std::optional<std::string> answer;  // the newest
  bool viewer_is_support = false;
  bool viewer_is_admin = false;
};
BOOST_DESCRIBE_STRUCT(RequestRow, (),
                      (id, staff_name, reason, expired, ended, answer, viewer_is_support, viewer_is_admin))

}  // namespace

std::expected<std::optional<api::desk::help::HelpNow>, ApiError> help_status(db::Tx& tx) {
  auto row = tx.one_or_none<RequestRow>(kCurrentRequest);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row) return std::nullopt;
  auto& found = **row;
  // A request asked at 09:00 and first allowed at 09:10 comes back as ended once 11:10 has passed,
  // and from 12:00 the query no longer finds it.
  auto state = api::rules::help_state_of(found.answer, found.ended, found.expired);
  using api::rules::HelpState;
  // A request in another state counts as no request. The query took only the newest row, so an
  // older request that is still open is not looked for.
  if (state != HelpState::Asked && state != HelpState::Viewing && state != HelpState::Changing) return std::nullopt;
  return api::desk::help::HelpNow{std::move(found.id),     std::move(found.staff_name), std::move(found.reason), state,
                                  found.viewer_is_support, found.viewer_is_admin};
}

std::expected<std::optional<api::desk::help::HelpNow>, ApiError> run(Context& ctx, const api::desk::query::Help&) {
  return help_status(ctx.tx);
}

}  // namespace zizo::server::desk
