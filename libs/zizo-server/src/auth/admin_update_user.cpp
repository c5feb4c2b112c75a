// PUT /auth/v1/admin/users/{id}: a back office changes an account, the app
// metadata, confirmation and ban included.
#include "handlers.hpp"

#include "zizo/server/auth/admin.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

namespace {

// The account the path names, 404 "user_not_found" when there is none.
std::expected<std::string, HttpError> named_user(db::Tx& tx, const http::Request& http) {
  auto id = parse_user_id(http.param("id").value_or(""));
  if (!id) return std::unexpected(std::move(id.error()));
  auto user = find_user(tx, UserKey::Id, *id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return std::unexpected(user_not_found());
  return std::move(*id);
}

}  // namespace

std::expected<void, HttpError> prepare_admin_update_user(const Service&, db::Pool& pool, UserUpdateBody& request,
                                                         const http::Request& http) {
  return prepare_user_update(pool, request, [&](db::Tx& tx) -> std::expected<void, HttpError> {
    auto id = named_user(tx, http);
    if (!id) return std::unexpected(std::move(id.error()));
    return {};
  });
}

Reply<Json> admin_update_user(const Service&, db::Tx& tx, const UserUpdateBody& request, const http::Request& http) {
  auto id = named_user(tx, http);
  if (!id) return std::unexpected(std::move(id.error()));
  // No session of the caller's own to keep: a new password set here ends
  // every session of the account.
  UserUpdate update{"user_metadata", std::nullopt, true, request.ready.password_hash};
  if (auto applied = apply_user_update(tx, *id, request.body, update); !applied)
    return std::unexpected(std::move(applied.error()));
  auto changed = find_user(tx, UserKey::Id, *id);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (!*changed) return Json{};
  return std::move((*changed)->user);
}

}  // namespace zizo::server::auth
