/*
 * Opens sign-in sessions and reads their tokens back. Opening stores a session row, then signs a
 * token that names the row and the user; a later request's token is verified and led back to both.
 * Because the row is looked up on the way, revoking it stops a token here before its expiry.
 */
#include "zizo/server/auth/sessions.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe.hpp>

namespace zizo::server::auth {
namespace {

constexpr std::size_t kRefreshTokenBytes = 24;

struct NewSession {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(NewSession, (), (id))

struct SessionOpen {
  bool open = false;
};
BOOST_DESCRIBE_STRUCT(SessionOpen, (), (open))

api::json::Value user_member(const api::json::Value& user, std::string_view name) {
  // A member the user lacks becomes a default Value, so the claim is present in the token all the
  // same.
  const auto* found = member(user, name);
  return found ? *found : api::json::Value{};
}

HttpError no_authorization() {
  return HttpError(401, "no_authorization", "This endpoint requires a valid Bearer token");
}

}  // namespace

// Writes in the caller's transaction, so the reply must not reach the client unless that commits.
// The method goes into the token's amr claim.
std::expected<api::json::Value, HttpError> open_session(db::Tx& tx, const Service& service, const UserRecord& user,
                                                        std::string_view method) {
  // Refused before anything is written, so a banned user leaves no session row.
  if (user.banned) return std::unexpected(HttpError(400, "user_banned", "User is banned"));
  std::string refresh_token = tokens::random_hex(kRefreshTokenBytes);
  // The table gets only the hash of the refresh token. The plain token leaves in the reply and
  // cannot be read back from the row.
  auto session = tx.one<NewSession>(
      "insert into auth.zizo_sessions (id, user_id, refresh_hash) values (gen_random_uuid(), $1, $2) "
      "returning id::text as id",
      db::uuid(user.id), tokens::sha256_hex(refresh_token));
  if (!session) return std::unexpected(internal_error(session.error()));
  // Where the cloud keeps the accounts, a sign-in here does not stamp the
  // account: the stamp could not reach the cloud, and the cloud's row would
  // take it back.
  if (!service.accounts) {
    if (auto signed_in = tx.query("update auth.users set last_sign_in_at = now() where id = $1", db::uuid(user.id));
        !signed_in)
      return std::unexpected(internal_error(signed_in.error()));
  }
  return token_reply(service, user.user, session->id, refresh_token, method);
}

// Touches no database: the session must exist already, and the refresh token must be the one whose
// hash its row holds.
std::expected<api::json::Value, HttpError> token_reply(const Service& service, const api::json::Value& user,
                                                       std::string_view session_id, std::string_view refresh_token,
                                                       std::string_view method) {
  // One clock reading serves both times, so exp minus iat is exactly the expires_in that the
  // client is told.
  std::int64_t iat = tokens::unix_now();
  std::int64_t exp = iat + kAccessTokenSeconds;
  // The claims are a snapshot of the user. A later change of e-mail, role or metadata shows only
  // in the next token.
  api::json::Value claims = api::json::Object{
      {"aal", "aal1"},
      {"amr", api::json::Array{api::json::Object{{"method", method}, {"timestamp", iat}}}},
      {"app_metadata", user_member(user, "app_metadata")},
      {"aud", tokens::kAudience},
      {"email", user_member(user, "email")},
      {"exp", exp},
      {"iat", iat},
      {"is_anonymous", false},
      {"iss", service.issuer},
      {"phone", user_member(user, "phone")},
      {"role", user_member(user, "role")},
      {"session_id", session_id},
      {"sub", user_member(user, "id")},
      {"user_metadata", user_member(user, "user_metadata")},
  };
  auto token = tokens::sign_jwt(service.signing_secret, claims);
  if (!token) return std::unexpected(internal_error_from_text(token.error()));
  return api::json::Object{
      {"access_token", std::move(*token)}, {"expires_at", exp},      {"expires_in", kAccessTokenSeconds},
      {"refresh_token", refresh_token},    {"token_type", "bearer"}, {"user", user},
  };
}

// Answers 401 when the token is missing, does not verify or has no text sub. It answers 403 when a
// verified token is of a kind not accepted here or names a session or user that no longer serves.
std::expected<Bearer, HttpError> bearer_user(const Service& service, const http::Headers& headers, db::Tx& tx) {
  auto token = bearer_token(headers);
  if (!token) return std::unexpected(no_authorization());
  // The reason a token fails is not passed on; the answer is the same as for no token.
  auto claims = tokens::verify_jwt(service.signing_secret, *token, tokens::unix_now());
  if (!claims) return std::unexpected(no_authorization());
  // A support session reads and helps through the desk's gate; acting here
  // for the support member (a new password, say) would let its holder in
  // past that gate and its audit.
  if (member(*claims, "zizo_help"))
    return std::unexpected(HttpError(403, "bad_jwt", "A support session's token is not accepted here"));
  const auto* sub = member(*claims, "sub");
  if (!sub || !sub->get_if<std::string>()) return std::unexpected(no_authorization());

  // Stays empty when the claims hold no session_id as text, and the session lookup is then
  // skipped. Tokens from token_reply carry one.
  std::optional<std::string> session_id;
  if (const auto* named = member(*claims, "session_id"); named && named->get_if<std::string>()) {
    session_id = *named->get_if<std::string>();
    auto open = tx.one_or_none<SessionOpen>(
        "select revoked_at is null as open from auth.zizo_sessions where id = $1::uuid", *session_id);
    if (!open) return std::unexpected(internal_error(open.error()));
    // No row means an unknown session, and open = false a revoked one; both get the same answer.
    if (!*open || !(*open)->open)
      return std::unexpected(
          HttpError(403, "session_not_found", "Session from session_id claim in JWT does not exist"));
  }
  // The user is read anew, so the caller works with the account as it is now and not as the claims
  // describe it.
  auto user = find_user(tx, UserKey::Id, *sub->get_if<std::string>());
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(HttpError(403, "user_not_found", "User from sub claim in JWT does not exist"));
  return Bearer{std::move(*claims), std::move(session_id), std::move(**user)};
}

}  // namespace zizo::server::auth
