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

// The address of a sign-up whose body has one and a password long enough.
Reply<std::string_view> signing_up(const Json& body) {
  auto email = text_member(body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  auto password = text_member(body, "password");
  if (!password) return std::unexpected(HttpError(400, "validation_failed", "Password is required"));
  if (auto strong = password_long_enough(*password); !strong) return std::unexpected(std::move(strong.error()));
  return *email;
}

}  // namespace

// Hashed whether or not the address has an account: a known address takes as
// long to answer as a new one.
std::expected<void, HttpError> prepare_sign_up(const Service&, db::Pool&, NewPasswordBody& request,
                                               const http::Request&) {
  if (auto email = signing_up(request.body); !email) return std::unexpected(std::move(email.error()));
  auto hash = hash_password_or_internal(text_member(request.body, "password").value_or(""));
  if (!hash) return std::unexpected(std::move(hash.error()));
  request.ready = std::move(*hash);
  return {};
}

Reply<Json> sign_up(const Service& service, db::Tx& tx, const NewPasswordBody& request, const http::Request&) {
  const Json& body = request.body;
  auto email = signing_up(body);
  if (!email) return std::unexpected(std::move(email.error()));

  auto known = find_user(tx, UserKey::Email, *email);
  if (!known) return std::unexpected(std::move(known.error()));
  if (*known) return obfuscated(std::move((*known)->user));

  const auto* data = member(body, "data");
  auto user = create_user_with_hash(tx, *email, request.ready, true, api::json::Object{},
                                    data ? *data : Json(api::json::Object{}));
  if (!user) return std::unexpected(std::move(user.error()));
  return open_session(tx, service, *user, "password");
}

}  // namespace zizo::server::auth
