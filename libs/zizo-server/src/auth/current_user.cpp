// GET and PUT /auth/v1/user: the account of the bearer token's holder.
#include "handlers.hpp"

#include "zizo/server/auth/account_changes.hpp"
#include "zizo/server/auth/body.hpp"
#include "zizo/server/auth/sessions.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/caller.hpp"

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
  // Relayed, the change is made: the relay wrote the cloud's rows here, and
  // a new password ended the other sessions as it was written.
  if (!request.ready.relayed) {
    UserUpdate update{"data", bearer->session_id, false, request.ready.password_hash};
    if (auto applied = apply_user_update(tx, bearer->user.id, request.body, update); !applied)
      return std::unexpected(std::move(applied.error()));
  }
  auto user = find_user(tx, UserKey::Id, bearer->user.id);
  if (!user) return std::unexpected(std::move(user.error()));
  if (!*user) return Json{};
  return std::move((*user)->user);
}

// Only the holder of a token that update_user would take makes the server
// hash, or its cloud change the account.
std::expected<void, HttpError> prepare_update_user(const Service& service, db::Pool& pool, UserUpdateBody& request,
                                                   const http::Request& http) {
  std::string user_id;
  // The hash the account had when its holder's token was checked: the cloud
  // changes the password or e-mail only while the account still has it.
  std::string seen_hash;
  std::optional<std::string> session;
  auto checked = [&](db::Tx& tx) -> std::expected<void, HttpError> {
    auto bearer = bearer_user(service, http.headers, tx);
    if (!bearer) return std::unexpected(std::move(bearer.error()));
    user_id = std::move(bearer->user.id);
    seen_hash = bearer->user.encrypted_password.value_or("");
    session = std::move(bearer->session_id);
    return {};
  };
  auto prepared = prepare_user_update(pool, request, checked);
  if (!prepared || !service.accounts) return prepared;
  api::sync::account::Update change{.user_id = {}, .password_hash = request.ready.password_hash};
  if (auto email = text_member(request.body, "email")) change.email = std::string(*email);
  if (const auto* data = object_member(request.body, "data")) change.data = *data;
  if (!change.password_hash && !change.email && !change.data) return {};
  // A body without a password was not checked above: its token is, here.
  if (user_id.empty()) {
    auto tx = begin_service(pool, db::Start::WithFirstStatement);
    if (!tx) return std::unexpected(internal_error(tx.error()));
    if (auto bearer = checked(*tx); !bearer) return bearer;
  }  // it only read: rolled back, its connection back in the pool
  change.user_id = std::move(user_id);
  if (change.password_hash || change.email) change.previous_hash = std::move(seen_hash);
  auto changed = relay_account_change(*service.accounts, change, session);
  if (!changed) return std::unexpected(std::move(changed.error()));
  request.ready.relayed = true;
  return {};
}

}  // namespace zizo::server::auth
