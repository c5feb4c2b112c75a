// POST /auth/v1/invite/lookup: what the invitation page needs to know of an
// invitation. Nothing is written.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/invitations.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

Reply<Json> lookup_invitation(const Service&, db::Tx& tx, const Json& body, const http::Request&) {
  // A missing token becomes "", which is under the 16-byte minimum and gets the 404 without a
  // query. A found row stays locked until this transaction ends, though it is only read.
  auto invitation = find_invitation(tx, text_member(body, "token").value_or(""));
  if (!invitation) return std::unexpected(std::move(invitation.error()));
  auto account = find_user(tx, UserKey::Email, invitation->email);
  if (!account) return std::unexpected(std::move(account.error()));
  // has_account tells which password an accept will want: the existing account's own, or a new one
  // along with first name and surname.
  return Json(api::json::Object{{"clinic", invitation->clinic},
                                {"email", invitation->email},
                                {"has_account", account->has_value()},
                                {"role", invitation->role}});
}

}  // namespace zizo::server::auth
