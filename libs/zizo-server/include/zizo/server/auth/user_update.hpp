#pragma once
// The change of an account: PUT /user for the token's holder, PUT
// /admin/users/{id} for a service-role caller, who may also change the app
// metadata, confirm the address and ban.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/shapes.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

struct UserUpdate {
  // The body member whose object is merged into the user metadata.
  std::string_view metadata_member;
  // The caller's own session, kept open when the password changes; every other
  // session of the account ends.
  std::optional<std::string> own_session;
  // `app_metadata`, `email_confirm` and `ban_duration` are read only for the
  // administration route: nobody confirms or unbans themselves.
  bool admin = false;
  // The new password, checked and hashed before the transaction opened
  // (prepare_user_update); none leaves the password as it is.
  std::optional<std::string> password_hash = std::nullopt;
};

// What a route's prepare step made of a body that changes an account.
struct PreparedUpdate {
  std::optional<std::string> password_hash;  // none when the body gives no password
  // The cloud made the change and its rows are written here (a workstation):
  // the route's transaction only ends the other sign-ins.
  bool relayed = false;
};

// The body of a route that changes an account, as its prepare step left it.
using UserUpdateBody = edge::WithReady<api::json::Value, PreparedUpdate>;

// The bcrypt half of an account change, which holds no connection: when the
// body's `password` member is a non-empty string, `check` (the route's own
// refusals that come before the password's) runs first in a service-role
// transaction of its own that only reads and ends before the hashing; then a
// password under 6 bytes of UTF-8 is 422 "weak_password", and any other is
// hashed into `request.ready.password_hash`. Blocking: run it on the blocking pool.
std::expected<void, HttpError> prepare_user_update(db::Pool& pool, UserUpdateBody& request,
                                                   const std::function<std::expected<void, HttpError>(db::Tx&)>& check);

// A password of at least 6 bytes of UTF-8, or 422 "weak_password".
std::expected<void, HttpError> password_long_enough(std::string_view password);

// Names `session` (none: no session) as the one a password change in `tx` is
// made in, until `tx` ends: the database's rule that a changed password ends
// the account's sessions and forgets its desks spares that session alone.
std::expected<void, db::DbError> keep_session(db::Tx& tx, const std::optional<std::string>& session);

// Applies, in this order and whatever the order of the body, each member that
// has its type (others are skipped): the password hash of `update`
// (prepare_user_update made it of the body's `password`), after which every
// desk forgets the person and the account's other sessions end; `email`, a non-empty string, stored lower-cased; the
// metadata member, an object whose members replace those of the same names; then, on the admin route only,
// `app_metadata` likewise, `email_confirm` true (an earlier confirmation kept) and `ban_duration` ("none" lifts the
// ban, any other text bans for that interval, 500 when the database cannot read it). A password or a new address for a
// clinic's support member is 403 "support_member_closed" with the database's sentence. Works in the caller's
// transaction, assumes the account exists and never commits.
std::expected<void, HttpError> apply_user_update(db::Tx& tx, std::string_view user_id, const api::json::Value& body,
                                                 const UserUpdate& update);

// A ban duration as the database reads an interval: each "h", "m" and "s" of
// the text spelled out (" hours", " minutes", " seconds") in one pass.
std::string spell_ban_duration(std::string_view duration);

}  // namespace zizo::server::auth
