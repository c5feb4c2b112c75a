// GET /auth/v1/admin/users/{id}: one live account.
#include "handlers.hpp"

#include "zizo/server/auth/admin.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

// The lookup has two layers: the outer result fails when find_user does, and its error is passed
// on; the inner one is empty when no account matches, which gives the 404.
Reply<Json> admin_get_user(const Service&, db::Tx& tx, const edge::NoBody&, const http::Request& http) {
  auto id = parse_user_id(http.param("id").value_or(""));
  if (!id) return std::unexpected(std::move(id.error()));
  auto user = find_user(tx, UserKey::Id, *id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(user_not_found());
  return std::move((*user)->user);
}

}  // namespace zizo::server::auth
