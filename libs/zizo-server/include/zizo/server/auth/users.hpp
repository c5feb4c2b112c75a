#pragma once
// The service's accounts (auth.users with their e-mail identities in
// auth.identities) and the user object, the one JSON form of an account in
// every /auth/v1 reply. All of it works inside the caller's transaction and
// never commits. Every database failure is logged and answered 500 "ZIZO500".

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

// The user object of the account row `u`, as one jsonb value: id, aud, role,
// email, email_confirmed_at, phone, confirmed_at, last_sign_in_at,
// app_metadata, user_metadata, identities, created_at, updated_at,
// is_anonymous, banned_until. The server writes it with its members in byte
// order.
extern const std::string_view kUserJson;

struct UserRecord {
  std::string id;                                 // lower-case hyphenated uuid
  std::string email;                              // the address as the account keeps it; empty for none
  api::json::Value user;                          // the user object
  std::optional<std::string> encrypted_password;  // bcrypt text; none for an account without a password
  bool banned = false;                            // banned_until lies in the future
};

// An account's password, checked before the transaction that acts on it:
// that transaction goes on only while the account still has the hash checked.
struct PasswordSignIn {
  std::string user_id;
  std::string hash;  // the stored bcrypt text the password matched
};

enum class UserKey { Id, Email };

// The live (not deleted) account with that id, or with that e-mail in any
// letter case. An id that is not a uuid is a database failure, not an absent
// account.
std::expected<std::optional<UserRecord>, HttpError> find_user(db::Tx& tx, UserKey kind, std::string_view key);

// A new account with its e-mail identity: the e-mail stored lower-cased, the
// password's bcrypt text (when given; made before the transaction, as
// hash_if_given does), confirmed now or not at all. An
// object of user metadata gets sub, email (as given), email_verified and
// phone_verified; app metadata starts as {"provider":"email","providers":["email"]}
// with the given object's members over it. An e-mail that another account has
// is 422 "email_exists".
std::expected<UserRecord, HttpError> create_user_with_hash(db::Tx& tx, std::string_view email,
                                                           const std::optional<std::string>& password_hash,
                                                           bool confirmed, const api::json::Value& app_metadata,
                                                           api::json::Value user_metadata);

// The same with the password in clear, hashed here, inside the transaction:
// for setting up accounts (tests, seeding), never for a request's handler.
std::expected<UserRecord, HttpError> create_user(db::Tx& tx, std::string_view email,
                                                 std::optional<std::string_view> password, bool confirmed,
                                                 const api::json::Value& app_metadata, api::json::Value user_metadata);

// The bcrypt text (cost 10) of `password` when one is given, none otherwise,
// or the internal error. Blocking (bcrypt): before the transaction, on the
// blocking pool.
std::expected<std::optional<std::string>, HttpError> hash_if_given(std::optional<std::string_view> password);

// The shortest password, in characters, a new clinic account is made with.
inline constexpr std::size_t kShortestClinicPassword = 8;

// A new random (version 4) uuid, lower-case hyphenated. A time-ordered one
// is tokens::time_ordered_uuid.
std::string random_uuid();

}  // namespace zizo::server::auth
