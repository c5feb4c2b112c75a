#include "read.hpp"

#include <string_view>

namespace zizo::server::desk::people {
namespace {

constexpr std::string_view kStaff =
    "select id::text as id, full_name, email, role, role_label, public.zizo_signature_src(signature_url) as "
    "signature_url, to_char(created_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') as created_at, "
    "title, first_name, surname, last_name "
    "from profiles where organization_id = get_my_org_id() order by created_at desc";

// An invitation's token opens the clinic to whoever holds the link, so only
// the clinic's own administrators, who may act on it, read it: not the other
// staff, and not support, whose member of the clinic is an administrator too.
// The check runs once per read.
constexpr std::string_view kInvites =
    "select id::text as id, email, role, "
    "case when (select is_admin() and not zizo_is_support()) then token else '' end as token, "
    "to_char(expires_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') as expires_at "
    "from invitations where organization_id = get_my_org_id() and accepted_at is null order by created_at desc";

}  // namespace

std::string_view staff_statement() { return kStaff; }
std::string_view invites_statement() { return kInvites; }

std::expected<api::desk::people::StaffList, ApiError> read_staff(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto sets = tx.pipeline(db::queued(kStaff), db::queued(kInvites));
  if (!sets) return std::unexpected(desk_internal_error(sets.error()));
  auto staff = (*sets)[0].as<api::desk::people::StaffMember>();
  if (!staff) return std::unexpected(desk_internal_error(staff.error()));
  auto invites = (*sets)[1].as<api::desk::people::Invite>();
  if (!invites) return std::unexpected(desk_internal_error(invites.error()));
  return api::desk::people::StaffList{std::move(*staff), std::move(*invites)};
}

}  // namespace zizo::server::desk::people
