// DELETE /auth/v1/admin/users/{id}: the account and what hangs on it, for
// good. An id that names no account is deleted all the same.
#include "handlers.hpp"

#include "zizo/server/auth/admin.hpp"

namespace zizo::server::auth {

// Answered {} as JSON, not with an empty body: the hosted client reads an
// empty delete answer as a failure.
Reply<Json> admin_delete_user(const Service&, db::Tx& tx, const edge::NoBody&, const http::Request& http) {
  auto id = parse_user_id(http.param("id").value_or(""));
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto deleted = tx.query("delete from auth.users where id = $1", db::uuid(*id)); !deleted)
    return std::unexpected(internal_error(deleted.error()));
  return Json(api::json::Object{});
}

}  // namespace zizo::server::auth
