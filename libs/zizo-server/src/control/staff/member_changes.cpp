// The owner's changes to one member named by id: each locks the member's row,
// makes one update and writes one audit row.

#include "../audit.hpp"
#include "../roles.hpp"
#include "team.hpp"
#include "zizo/api/json/write.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::staff {
namespace {

using api::control::ControlRole;

// Leaves sessions_from alone, unlike the other updates here, so a role change ends no session.
constexpr std::string_view kSetRole = R"sql(
update public.zizo_cc_staff set role = $2 where id = $1::uuid)sql";

// Switching off ends every session; switching on leaves those ended ended.
constexpr std::string_view kSetActive = R"sql(
update public.zizo_cc_staff
   set active = $2, sessions_from = case when $2 then sessions_from else now() end
 where id = $1::uuid)sql";

// With totp_confirmed_at null, the next sign-in enrols a new secret. totp_last_step goes too, so
// the new secret's codes are not measured against a step taken with the old one.
constexpr std::string_view kResetAuthenticator = R"sql(
update public.zizo_cc_staff
   set totp_secret = null, totp_confirmed_at = null, totp_last_step = null, sessions_from = now()
 where id = $1::uuid)sql";

// The password and authenticator stay, so the member can sign in again at once.
constexpr std::string_view kEndSessions = R"sql(
update public.zizo_cc_staff set sessions_from = now() where id = $1::uuid)sql";

struct RoleAudit {
  std::string role;
};
BOOST_DESCRIBE_STRUCT(RoleAudit, (), (role))

struct ActiveAudit {
  bool active = false;
};
BOOST_DESCRIBE_STRUCT(ActiveAudit, (), (active))

// The member's update has run (or failed): its audit row, then `done`.
std::expected<Reply, ApiError> audited(Context& ctx, const std::expected<db::Result, db::DbError>& updated,
                                       const LockedMember& member, AuditEntry entry) {
  // The count of updated rows is not looked at: the member's row was found and locked in this
  // transaction, so the update has its row.
  if (!updated) return std::unexpected(control_internal_error(updated.error()));
  // Set here for all four changes; callers leave target out of their entry.
  entry.target = member.email;
  if (auto written = audit(ctx.tx, ctx.caller, entry); !written) return std::unexpected(written.error());
  return reply::Done{};
}

// For the changes that touch neither role nor active and so cannot remove an owner. The other two
// calls must lock the owners between the role test and the member's row, so they spell the steps
// out.
std::expected<LockedMember, ApiError> owner_locks(Context& ctx, std::string_view id) {
  if (auto allowed = allow_roles(ctx.caller, {ControlRole::Owner}); !allowed) return std::unexpected(allowed.error());
  return lock_staff_row(ctx.tx, id);
}

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SetStaffRole& form) {
  if (auto allowed = allow_roles(ctx.caller, {ControlRole::Owner}); !allowed) return std::unexpected(allowed.error());
  auto owners = lock_active_owners(ctx.tx);
  if (!owners) return std::unexpected(owners.error());
  auto member = lock_staff_row(ctx.tx, form.id);
  if (!member) return std::unexpected(member.error());
  // Only taking the role from an active owner can leave the team without one. With A as the sole
  // active owner, making A an admin gives ControlLastOwner; a switched-off owner was not counted,
  // so demoting them needs no test.
  if (member->role == ControlRole::Owner && member->active && form.role != ControlRole::Owner)
    if (auto kept = other_active_owners(*owners, *member); !kept) return std::unexpected(kept.error());
  // Setting the role a member already has is not a special case: the update runs and the audit row
  // shows the same word twice.
  const auto old_role = std::string(api::control::role_word(member->role));
  const auto new_role = std::string(api::control::role_word(form.role));
  return audited(ctx, ctx.tx.query(kSetRole, member->id, new_role), *member,
                 {.before = api::json::to_json(RoleAudit{old_role}),
                  .after = api::json::to_json(RoleAudit{new_role}),
                  .action = "staff.role"});
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SetStaffActive& form) {
  if (auto allowed = allow_roles(ctx.caller, {ControlRole::Owner}); !allowed) return std::unexpected(allowed.error());
  auto owners = lock_active_owners(ctx.tx);
  if (!owners) return std::unexpected(owners.error());
  auto member = lock_staff_row(ctx.tx, form.id);
  if (!member) return std::unexpected(member.error());
  // Switching on, or switching off an owner who is already off, leaves the number of active owners
  // no smaller and skips the test.
  if (member->role == ControlRole::Owner && member->active && !form.active)
    if (auto kept = other_active_owners(*owners, *member); !kept) return std::unexpected(kept.error());
  // The update is an argument, so it has run before audited starts; before takes the state read
  // under the lock.
  return audited(ctx, ctx.tx.query(kSetActive, member->id, form.active), *member,
                 {.before = api::json::to_json(ActiveAudit{member->active}),
                  .after = api::json::to_json(ActiveAudit{form.active}),
                  .action = "staff.active"});
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::ResetAuthenticator& form) {
  auto member = owner_locks(ctx, form.id);
  if (!member) return std::unexpected(member.error());
  return audited(ctx, ctx.tx.query(kResetAuthenticator, member->id), *member, {.action = "staff.authenticator_reset"});
}

// An owner may name their own id, which ends the session they are calling from as well.
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SignOutEverywhere& form) {
  auto member = owner_locks(ctx, form.id);
  if (!member) return std::unexpected(member.error());
  return audited(ctx, ctx.tx.query(kEndSessions, member->id), *member, {.action = "staff.sign_out_everywhere"});
}

}  // namespace zizo::server::control::staff
