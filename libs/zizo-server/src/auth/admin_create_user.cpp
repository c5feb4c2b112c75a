// POST /auth/v1/admin/users: a new account as a back office asks for it; no
// mail, no session.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

namespace {

Reply<std::string_view> email_of(const Json& body) {
  auto email = text_member(body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  return *email;
}

}  // namespace

// The email is checked first, so a body without one is refused before a password is hashed. The
// hash is left in request.ready, where admin_create_user picks it up inside its transaction.
std::expected<void, HttpError> prepare_admin_create_user(const Service&, db::Pool&, NewPasswordBody& request,
                                                         const http::Request&) {
  if (auto email = email_of(request.body); !email) return std::unexpected(std::move(email.error()));
  auto hash = hash_if_given(text_member(request.body, "password"));
  if (!hash) return std::unexpected(std::move(hash.error()));
  request.ready = std::move(*hash);
  return {};
}

Reply<Json> admin_create_user(const Service&, db::Tx& tx, const NewPasswordBody& request, const http::Request&) {
  const Json& body = request.body;
  auto email = email_of(body);
  if (!email) return std::unexpected(std::move(email.error()));
  // An absent member becomes {}, while one that is present is handed on as it stands, a null
  // included.
  auto metadata = [&](std::string_view name) {
    const auto* given = member(body, name);
    return given ? *given : Json(api::json::Object{});
  };
  const auto* confirm = member(body, "email_confirm");
  // Compared with the JSON value true, so the text "true" leaves the address unconfirmed, as does
  // leaving the member out.
  bool confirmed = confirm && *confirm == Json(true);
  auto user =
      create_user_with_hash(tx, *email, request.ready, confirmed, metadata("app_metadata"), metadata("user_metadata"));
  // The email is read afresh above because the preparing step keeps only the hash, not the address
  // it checked.
  if (!user) return std::unexpected(std::move(user.error()));
  return std::move(user->user);
}

}  // namespace zizo::server::auth
