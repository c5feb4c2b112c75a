// POST /auth/v1/signup: a new account, confirmed and signed in at once.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {
namespace {

// What a known address answers: the account's object under another, random
// id, without its metadata or identities, so the answer does not hand out the
// account itself.
Json obfuscated(Json user) {
  set_json_member(user, "id", random_uuid());
  set_json_member(user, "app_metadata", api::json::Object{});
  set_json_member(user, "user_metadata", api::json::Object{});
  set_json_member(user, "identities", api::json::Array{});
  return user;
}

}  // namespace

Reply<Json> sign_up(const Service& service, db::Tx& tx, const Json& body, const http::Request&) {
  auto email = text_member(body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  auto password = text_member(body, "password");
  if (!password) return std::unexpected(HttpError(400, "validation_failed", "Password is required"));
  if (auto strong = password_long_enough(*password); !strong) return std::unexpected(std::move(strong.error()));

  auto known = find_user(tx, UserKey::Email, *email);
  if (!known) return std::unexpected(std::move(known.error()));
  if (*known) return obfuscated(std::move((*known)->user));

  const auto* data = member(body, "data");
  auto user = create_user(tx, *email, *password, true, api::json::Object{}, data ? *data : Json(api::json::Object{}));
  if (!user) return std::unexpected(std::move(user.error()));
  return open_session(tx, service, *user, "password");
}

}  // namespace zizo::server::auth
