// POST /auth/v1/logout?scope=global | others | local
#include "handlers.hpp"

#include "zizo/server/auth/sessions.hpp"

namespace zizo::server::auth {
namespace {

// The statement of a scope: $1 the account, $2 the token's session (null when
// the token names none; bound for every scope). "global" ends every open
// session, "others" every one but the token's own (all of them for a token
// without a session), any other scope the token's own alone (none for a token
// without a session).
std::string_view scope_statement(std::string_view scope) {
  if (scope == "global")
    return "update auth.zizo_sessions set revoked_at = now() where user_id = $1 and revoked_at is null";
  if (scope == "others")
    return "update auth.zizo_sessions set revoked_at = now() where user_id = $1 and revoked_at is null "
           "and ($2::uuid is null or id <> $2::uuid)";
  return "update auth.zizo_sessions set revoked_at = now() where user_id = $1 and revoked_at is null "
         "and id = $2::uuid";
}

}  // namespace

Reply<http::Response> logout(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                             const http::Request& http) {
  auto bearer = bearer_user(service, http.headers, tx);
  if (!bearer) return std::unexpected(std::move(bearer.error()));
  auto scope = request.query.find("scope");
  auto ended = tx.query(scope_statement(scope == request.query.end() ? "" : scope->second), db::uuid(bearer->user.id),
                        db::to_param(bearer->session_id));
  if (!ended) return std::unexpected(internal_error(ended.error()));
  return http::empty_response(204);
}

}  // namespace zizo::server::auth
