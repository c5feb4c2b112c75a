#pragma once
// The open invitations of public.invitations, as the invitation page's two
// routes find them by the token of the mailed link, and joining a clinic by
// one: for POST /invite/accept, and for the cloud accepting at a workstation's
// request (joining.cpp).

#include "zizo/api/json/value.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

struct Invitation {
  std::string id;
  std::string email;
  std::string role;
  std::string organization_id;
  std::string clinic;  // the clinic's name, empty when it has none
};

// The open invitation (not accepted, not expired) of that token, matched byte
// for byte, its row locked until the transaction ends, so that two accepts of
// one token run one after the other. A token of 15 bytes or fewer is refused
// without a query: 404 "invite_not_found", as for a token that names none.
std::expected<Invitation, HttpError> find_invitation(db::Tx& tx, std::string_view token);

// 404 "invite_not_found", with the sentence the invitation page shows.
HttpError invitation_not_found();

// What the accept's slow step made before its transaction: an existing
// account's password checked, or a new account's password hashed; on a
// workstation, the account the cloud joined to the clinic instead (the cloud
// made the whole change and its rows are written here).
struct InviteReady {
  std::optional<PasswordSignIn> existing;
  std::optional<std::string> new_hash;
  std::optional<std::string> joined_at_cloud;  // the account's id
};

// The accept's body, as POST /invite/accept reads it: `token`, `password` and
// the names `title`, `first_name`, `last_name`, `surname` (trimmed; empty
// counts as none). With `clinic`, an invitation of another clinic is as none
// (the cloud accepting for a workstation of that clinic).
//
// The slow half, with no connection held: the invitation and the account of
// its address read in a transaction of its own; then an existing account's
// password checked under the attempt limiter (400 "invalid_credentials",
// 429), or a new account's refusals (422 "weak_password" under 8 characters,
// 400 "validation_failed" without a first name and surname) and its hash.
std::expected<InviteReady, HttpError> prepare_joining(const Service& service, db::Pool& pool,
                                                      const api::json::Value& body,
                                                      std::optional<std::string_view> clinic);

struct Joined {
  UserRecord user;
  Invitation invitation;
};

// The other half, in the caller's transaction: the new account made, or the
// existing one (still with the hash checked) moved; its profile in the
// invitation's clinic with the role invited and the names given (names not
// given keep an existing profile's); the invitation accepted.
std::expected<Joined, HttpError> join_by_invitation(db::Tx& tx, const api::json::Value& body, const InviteReady& ready,
                                                    std::optional<std::string_view> clinic);

}  // namespace zizo::server::auth
