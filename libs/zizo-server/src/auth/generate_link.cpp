// POST /auth/v1/admin/generate_link: a sign-in link for a back office to
// deliver its own way; no mail is sent. "invite" and "signup" make the account
// when the address has none.
#include "handlers.hpp"

#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/codes.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/redirect.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::auth {
namespace {

std::optional<std::string_view> requested_redirect(const Json& body) {
  if (auto given = text_member(body, "redirect_to")) return given;
  if (const auto* options = member(body, "options")) return text_member(*options, "redirectTo");
  return std::nullopt;
}

bool makes_account(std::string_view type) { return type == "invite" || type == "signup"; }

}  // namespace

// Only a link that may make the account hashes its password.
std::expected<void, HttpError> prepare_generate_link(const Service&, db::Pool&, NewPasswordBody& request,
                                                     const http::Request&) {
  if (!text_member(request.body, "email")) return {};  // the handler refuses it
  if (!makes_account(text_member(request.body, "type").value_or("magiclink"))) return {};
  auto hash = hash_if_given(text_member(request.body, "password"));
  if (!hash) return std::unexpected(std::move(hash.error()));
  request.ready = std::move(*hash);
  return {};
}

Reply<Json> generate_link(const Service& service, db::Tx& tx, const NewPasswordBody& request, const http::Request&) {
  const Json& body = request.body;
  std::string_view type = text_member(body, "type").value_or("magiclink");
  auto email = text_member(body, "email");
  if (!email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));

  auto found = find_user(tx, UserKey::Email, *email);
  if (!found) return std::unexpected(std::move(found.error()));
  std::optional<UserRecord> user = std::move(*found);
  if (!user) {
    if (!makes_account(type))
      return std::unexpected(HttpError(404, "user_not_found", "User with this email not found"));
    const auto* data = member(body, "data");
    auto created = create_user_with_hash(tx, *email, request.ready, type == "signup", api::json::Object{},
                                         data ? *data : Json(api::json::Object{}));
    if (!created) return std::unexpected(std::move(created.error()));
    user = std::move(*created);
  }

  std::string token = tokens::random_hex(kLinkTokenBytes);
  // "email" is the six-digit kind, which no link may use: an e-mail link is a
  // sign-in link.
  std::string_view kind = type == "email" ? "magiclink" : type;
  if (auto stored = store_code(tx, token, user->id, kind); !stored) return std::unexpected(std::move(stored.error()));
  std::string redirect = pick_redirect(service, requested_redirect(body));
  Json reply = std::move(user->user);
  set_json_member(reply, "action_link", verify_link(service.public_url, token, type, redirect));
  set_json_member(reply, "email_otp", "");
  set_json_member(reply, "hashed_token", token);
  set_json_member(reply, "redirect_to", redirect);
  set_json_member(reply, "verification_type", type);
  return reply;
}

}  // namespace zizo::server::auth
