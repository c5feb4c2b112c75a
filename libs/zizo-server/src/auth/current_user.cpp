// GET and PUT /auth/v1/user: the account of the bearer token's holder.
#include "handlers.hpp"

#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

Reply<Json> get_user(const Service& service, db::Tx& tx, const edge::NoBody&, const http::Request& http) {
  auto bearer = bearer_user(service, http.headers, tx);
  if (!bearer) return std::unexpected(std::move(bearer.error()));
  return std::move(bearer->user.user);
}

// A user changes only their password, e-mail and `data` here; the metadata of
// the app, the confirmation and bans are the administrators' (admin routes).
Reply<Json> update_user(const Service& service, db::Tx& tx, const UserUpdateBody& request, const http::Request& http) {
  auto bearer = bearer_user(service, http.headers, tx);
  if (!bearer) return std::unexpected(std::move(bearer.error()));
  UserUpdate update{"data", bearer->session_id, false, request.ready};
  if (auto applied = apply_user_update(tx, bearer->user.id, request.body, update); !applied)
    return std::unexpected(std::move(applied.error()));
  auto user = find_user(tx, UserKey::Id, bearer->user.id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return Json{};
  return std::move((*user)->user);
}

// Only the holder of a token that update_user would take makes the server hash.
std::expected<void, HttpError> prepare_update_user(const Service& service, db::Pool& pool, UserUpdateBody& request,
                                                   const http::Request& http) {
  return prepare_user_update(pool, request, [&](db::Tx& tx) -> std::expected<void, HttpError> {
    auto bearer = bearer_user(service, http.headers, tx);
    if (!bearer) return std::unexpected(std::move(bearer.error()));
    return {};
  });
}

}  // namespace zizo::server::auth
