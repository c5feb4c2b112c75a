#pragma once
// Sign-in sessions and the session reply. Every sign-in ends in open_session:
// a row of auth.zizo_sessions keyed by the SHA-256 of a new refresh token, and
// the reply {access_token, expires_at, expires_in, refresh_token, token_type,
// user} whose access token is an HS256 token of kAccessTokenSeconds for the
// account. bearer_user goes the other way, for the routes that act for the
// holder of an access token.

#include "zizo/api/json/value.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::auth {

inline constexpr std::int64_t kAccessTokenSeconds = 3600;

// A new session for the account and its session reply; `method` ("password",
// "station", ...) goes into the token's `amr`. A banned account is 400
// "user_banned" with nothing written. The reply's user object is the record as
// read before this sign-in.
std::expected<api::json::Value, HttpError> open_session(db::Tx& tx, const Service& service, const UserRecord& user,
                                                        std::string_view method);

// The session reply for an existing session; touches no table.
std::expected<api::json::Value, HttpError> token_reply(const Service& service, const api::json::Value& user,
                                                       std::string_view session_id, std::string_view refresh_token,
                                                       std::string_view method);

// The holder of the request's bearer token.
struct Bearer {
  api::json::Value claims;
  std::optional<std::string> session_id;  // the `session_id` claim, when the token has one
  UserRecord user;
};

// 401 "no_authorization" without a good token (verify_jwt's: signed, not
// expired, for this server's audience) or a text `sub`; 403 "bad_jwt" for a
// support session's token (one carrying `zizo_help`); 403 "session_not_found"
// when the token names a session that is ended or unknown; 403
// "user_not_found" when `sub` names no live account. The token's role and
// issuer are not checked, and neither is a ban.
std::expected<Bearer, HttpError> bearer_user(const Service& service, const http::Headers& headers, db::Tx& tx);

}  // namespace zizo::server::auth
