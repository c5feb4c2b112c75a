/*
 * Changes a staff member's role and its optional label, for administrators only. The member is
 * looked up and the request checked under the caller's role; the service role is taken just for
 * the update and given back before the audit row is written. The audit row's id goes into the
 * reply.
 */
#include "audit.hpp"
#include "write.hpp"

#include "zizo/api/rules/mappings.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::people {
namespace {

constexpr std::string_view kProfileRole = "update profiles set role = $2, role_label = $3 where id = $1";
constexpr std::size_t kLabelChars = 80;

// No label and a blank one both give none, which the update stores as NULL, clearing an earlier
// label.
std::optional<std::string> tidy_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  // Trimmed before the cut, so leading spaces do not use up the 80 characters.
  auto kept = api::unicode::first_chars(api::unicode::trim(*label), kLabelChars);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

}  // namespace

std::expected<PeopleReply, ApiError> set_role(Context& ctx, const people_command::SetRole& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  if (!actor.is_admin) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto member = staff_member(tx, actor, request.staff_id);
  if (!member) return std::unexpected(std::move(member.error()));
  if (request.role.empty()) return std::unexpected(ApiError{ErrorCode::PeopleRefused, "Missing role"});
  if (!api::rules::is_staff_role(request.role))
    return std::unexpected(ApiError{ErrorCode::PeopleRefused, "Unknown role: " + request.role});
  // Compared as UUIDs, so the same id in capitals is still the caller.
  auto id = api::canonical_uuid(request.staff_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  // Administrators may still send "admin" for themselves, for instance to change their label, but
  // cannot give up the role here.
  if (*id == api::canonical_uuid(actor.user_id) && request.role != "admin")
    return std::unexpected(ApiError{ErrorCode::PeopleRefused, "You cannot change your own role"});
  auto label = tidy_label(request.role_label);

  if (auto switched = as_service_role(tx); !switched) return std::unexpected(std::move(switched.error()));
  // The account's metadata follows the profile's role, in the database.
  auto profile = tx.query(kProfileRole, db::uuid(*id), request.role, label);
  if (!profile) return std::unexpected(desk_internal_error(profile.error()));
  // No row matched the id at the time of the update, so the member is reported as gone and nothing
  // is audited.
  if (profile->affected() == 0) return std::unexpected(ApiError{ErrorCode::PeopleGone, std::nullopt});
  if (auto back = as_caller(tx); !back) return std::unexpected(std::move(back.error()));

  // Made here rather than left to the audit step, because the reply needs the same id. The audit
  // result is ignored, so a failed audit write does not refuse the role change. The "before" role
  // is the request's previous_role when given, otherwise the one read above.
  auto audit_id = tokens::time_ordered_uuid(now);
  (void)people_audit(tx, actor,
                     AuditEntry{
                         .action = "staff.role_changed",
                         .entity_type = "profile",
                         .entity_id = request.staff_id,
                         .entity_label = member->full_name,
                         .before = api::json::Object{{"role", request.previous_role.value_or(member->role)}},
                         .after = api::json::Object{{"role", request.role}},
                         .reverses_id = request.reverses_id,
                         .id = audit_id,
                     });
  return api::desk::people::people_reply::RoleSet{std::move(audit_id)};
}

}  // namespace zizo::server::desk::people
