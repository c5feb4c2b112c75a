/*
 * Lists the whole team, switched-off members included, for owners and admins; other roles are
 * refused before the query runs.
 */
#include "../roles.hpp"
#include "team.hpp"

namespace zizo::server::control::staff {
namespace {

// false sorts before true, so desc puts active members first. Of the authenticator only its
// confirmed state is selected, not the secret.
constexpr std::string_view kTeam = R"sql(
select id::text as id, email, name, role, active, totp_confirmed_at is not null as authenticator,
       to_char(created_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') as created_at
  from public.zizo_cc_staff
 order by active desc, name)sql";

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Staff&) {
  using api::control::ControlRole;
  if (auto allowed = allow_roles(ctx.caller, {ControlRole::Owner, ControlRole::Admin}); !allowed)
    return std::unexpected(allowed.error());
  auto rows = ctx.tx.rows<TeamMember>(kTeam);
  if (!rows) return std::unexpected(control_internal_error(rows.error()));
  return reply::Staff{std::move(*rows)};
}

}  // namespace zizo::server::control::staff
