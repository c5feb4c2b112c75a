// POST /auth/v1/admin/users: a new account as a back office asks for it; no
// mail, no session.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {

Reply<Json> admin_create_user(const Service&, db::Tx& tx, const Json& body, const http::Request&) {
  auto email = text_member(body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  auto metadata = [&](std::string_view name) {
    const auto* given = member(body, name);
    return given ? *given : Json(api::json::Object{});
  };
  const auto* confirm = member(body, "email_confirm");
  bool confirmed = confirm && *confirm == Json(true);
  auto user = create_user(tx, *email, text_member(body, "password"), confirmed, metadata("app_metadata"),
                          metadata("user_metadata"));
  if (!user) return std::unexpected(std::move(user.error()));
  return std::move(user->user);
}

}  // namespace zizo::server::auth
