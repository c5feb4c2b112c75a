/*
 * Turns an invitation token into its open row, answering a short, unknown, expired or used token
 * with the same 404, so the reply does not tell which it was.
 */
#include "zizo/server/auth/invitations.hpp"

#include <boost/describe.hpp>

namespace zizo::server::auth {
namespace {

constexpr std::size_t kShortestInvitationToken = 16;

}  // namespace

BOOST_DESCRIBE_STRUCT(Invitation, (), (id, email, role, organization_id, clinic))

HttpError invitation_not_found() {
  return HttpError(404, "invite_not_found",
                   "This invitation link is not valid. It may have expired or been used already. Ask your "
                   "administrator for a new one.");
}

std::expected<Invitation, HttpError> find_invitation(db::Tx& tx, std::string_view token) {
  if (token.size() < kShortestInvitationToken) return std::unexpected(invitation_not_found());
  // A null expires_at becomes now(), which is not later than now(), so such an invitation counts
  // as expired. The lock covers the invitation row alone and lasts until the transaction ends: a
  // second accept of the same token waits for the first.
  auto found = tx.one_or_none<Invitation>(
      "select i.id::text as id, i.email, i.role, i.organization_id::text as organization_id, "
      "coalesce(o.name, '') as clinic "
      "from public.invitations i join public.organizations o on o.id = i.organization_id "
      "where i.token = $1 and i.accepted_at is null and coalesce(i.expires_at, now()) > now() "
      "for update of i",
      token);
  if (!found) return std::unexpected(internal_error(found.error()));
  if (!*found) return std::unexpected(invitation_not_found());
  return std::move(**found);
}

}  // namespace zizo::server::auth
