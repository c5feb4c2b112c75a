// POST /auth/v1/invite/accept: the invited person joins the clinic (a new
// account, or their existing one moved there) and is signed in.
#include "handlers.hpp"

#include "zizo/server/auth/account_changes.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/invitations.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/users.hpp"

namespace zizo::server::auth {
namespace {

std::optional<std::string> text_of(const Json& body, std::string_view name) {
  auto text = text_member(body, name);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The cloud joins the account: the invitation and the account are its, and
// so is the check of an existing account's password.
api::sync::account::Accept accepted_at_cloud(const Json& body) {
  return {.token = std::string(text_member(body, "token").value_or("")),
          .password = std::string(text_member(body, "password").value_or("")),
          .title = text_of(body, "title"),
          .first_name = text_of(body, "first_name"),
          .last_name = text_of(body, "last_name"),
          .surname = text_of(body, "surname")};
}

}  // namespace

std::expected<void, HttpError> prepare_accept_invitation(const Service& service, db::Pool& pool,
                                                         InviteAcceptRequest& request, const http::Request&) {
  if (service.accounts) {
    auto joined = relay_account_change(*service.accounts, accepted_at_cloud(request.body));
    if (!joined) return std::unexpected(std::move(joined.error()));
    request.ready.joined_at_cloud = std::move(joined->user_id);
    return {};
  }
  auto ready = prepare_joining(service, pool, request.body, std::nullopt);
  if (!ready) return std::unexpected(std::move(ready.error()));
  request.ready = std::move(*ready);
  return {};
}

Reply<Json> accept_invitation(const Service& service, db::Tx& tx, const InviteAcceptRequest& request,
                              const http::Request&) {
  if (const auto& joined = request.ready.joined_at_cloud) {
    auto user = find_user(tx, UserKey::Id, *joined);
    if (!user) return std::unexpected(std::move(user.error()));
    if (!*user) return std::unexpected(internal_error_from_text("the account the cloud joined is not here"));
    return open_session(tx, service, **user, "password");
  }
  auto joined = join_by_invitation(tx, request.body, request.ready, std::nullopt);
  if (!joined) return std::unexpected(std::move(joined.error()));
  return open_session(tx, service, joined->user, "password");
}

}  // namespace zizo::server::auth
