#pragma once
// The handlers of the /auth/v1 routes, one route per file; routes.cpp lists
// them. Each takes the service's view of the state, then what the auth
// service's road hands an auth handler (auth/area.hpp).

#include "zizo/api/json/value.hpp"
#include "zizo/server/auth/invitations.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/auth/user_update.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/shapes.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace zizo::server::auth {

using Json = api::json::Value;
template <class Answer>
using Reply = std::expected<Answer, HttpError>;

// POST /token: the password and refresh-token grants. A password is checked
// before the transaction (prepare_token), against the hash of a read of its
// own; the grant's transaction opens a session only while the account still
// has that hash.
using TokenRequest = edge::WithReady<edge::WithQuery<Json>, std::optional<PasswordSignIn>>;
Reply<Json> issue_token(const Service& service, db::Tx& tx, const TokenRequest& request, const http::Request& http);
std::expected<void, HttpError> prepare_token(const Service& service, db::Pool& pool, TokenRequest& request,
                                             const http::Request& http);
// GET and PUT /user: the holder of the bearer token reads or changes their account.
Reply<Json> get_user(const Service& service, db::Tx& tx, const edge::NoBody& body, const http::Request& http);
// A new password in the body is hashed before the transaction, once the token
// was found good (prepare_update_user).
Reply<Json> update_user(const Service& service, db::Tx& tx, const UserUpdateBody& request, const http::Request& http);
std::expected<void, HttpError> prepare_update_user(const Service& service, db::Pool& pool, UserUpdateBody& request,
                                                   const http::Request& http);
// POST /logout: ends sessions of the bearer token's holder; 204.
Reply<http::Response> logout(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                             const http::Request& http);
// The body of a route that may make an account, with the hash of its password
// made before the transaction by the route's prepare step (none without one).
using NewPasswordBody = edge::WithReady<Json, std::optional<std::string>>;
// POST /signup: a new account, signed in at once.
Reply<Json> sign_up(const Service& service, db::Tx& tx, const NewPasswordBody& request, const http::Request& http);
std::expected<void, HttpError> prepare_sign_up(const Service& service, db::Pool& pool, NewPasswordBody& request,
                                               const http::Request& http);
// POST /otp and POST /magiclink: a sign-in mail (or, on a workstation, a relayed
// code) for an existing account; {} once committed.
Reply<edge::AfterCommit<Json>> send_sign_in(const Service& service, db::Tx& tx, const edge::WithQuery<Json>& request,
                                            const http::Request& http);
// GET /verify: a mail link's token; 303 to the redirect with the session or the
// refusal in the fragment. POST /verify: a link's token or typed six digits;
// the session reply.
Reply<http::Response> verify_redirect(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                                      const http::Request& http);
// GET /verify's route around its endpoint: a mail link never ends on an error
// page, so past a query that reads, any answer but the redirect (a transaction
// that could not begin or commit, a fault) becomes the failure redirect.
http::Handler verify_redirect_route(std::shared_ptr<const Service> service, http::Handler endpoint);
Reply<Json> verify_code(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
// POST /recover: a reset mail (or, on a workstation, a relayed request); {} for
// every address.
Reply<edge::AfterCommit<Json>> recover_password(const Service& service, db::Tx& tx,
                                                const edge::WithQuery<Json>& request, const http::Request& http);
// The administration routes, open to service-role tokens only (the gate is the
// adapter's). GET /admin/users: a page of accounts, their count in
// x-total-count. GET, PUT and DELETE /admin/users/{id}: one account (a delete
// answers {}). POST /admin/users: a new account. POST /admin/generate_link: a
// sign-in link, no mail.
Reply<http::Response> list_users(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                                 const http::Request& http);
Reply<Json> admin_get_user(const Service& service, db::Tx& tx, const edge::NoBody& body, const http::Request& http);
Reply<Json> admin_create_user(const Service& service, db::Tx& tx, const NewPasswordBody& request,
                              const http::Request& http);
std::expected<void, HttpError> prepare_admin_create_user(const Service& service, db::Pool& pool,
                                                         NewPasswordBody& request, const http::Request& http);
// PUT /admin/users/{id} hashes a new password before its transaction, once the
// account was found (prepare_admin_update_user).
Reply<Json> admin_update_user(const Service& service, db::Tx& tx, const UserUpdateBody& request,
                              const http::Request& http);
std::expected<void, HttpError> prepare_admin_update_user(const Service& service, db::Pool& pool,
                                                         UserUpdateBody& request, const http::Request& http);
Reply<Json> admin_delete_user(const Service& service, db::Tx& tx, const edge::NoBody& body, const http::Request& http);
Reply<Json> generate_link(const Service& service, db::Tx& tx, const NewPasswordBody& request,
                          const http::Request& http);
std::expected<void, HttpError> prepare_generate_link(const Service& service, db::Pool& pool, NewPasswordBody& request,
                                                     const http::Request& http);
// POST /workspace: a new clinic with its administrator, signed in at once (the
// cloud only).
Reply<edge::AfterCommit<Json>> create_workspace(const Service& service, db::Tx& tx, const NewPasswordBody& request,
                                                const http::Request& http);
std::expected<void, HttpError> prepare_create_workspace(const Service& service, db::Pool& pool,
                                                        NewPasswordBody& request, const http::Request& http);
// POST /invite/lookup: what an invitation is; POST /invite/accept: joining the
// inviting clinic, signed in at once. The token is the only proof. The
// password of an existing account is checked before the transaction
// (prepare_accept_invitation), which then moves the account only while it
// still has the hash checked.
Reply<Json> lookup_invitation(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
using InviteAcceptRequest = edge::WithReady<Json, InviteReady>;
Reply<Json> accept_invitation(const Service& service, db::Tx& tx, const InviteAcceptRequest& request,
                              const http::Request& http);
std::expected<void, HttpError> prepare_accept_invitation(const Service& service, db::Pool& pool,
                                                         InviteAcceptRequest& request, const http::Request& http);
// The desks a workstation remembers (404 on the cloud, before any token).
// POST /station/issue: a station token for the bearer token's holder. POST
// /station/resume: a session and a new token for a station token. POST
// /station/signout: the desk forgets; 204.
Reply<Json> issue_station(const Service& service, db::Tx& tx, const edge::NoBody& body, const http::Request& http);
Reply<http::Response> resume_station(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
Reply<http::Response> sign_out_station(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
// GET /settings and GET /health: fixed answers, no database.
http::Response auth_settings(http::Request& http);
http::Response auth_health(http::Request& http);

}  // namespace zizo::server::auth
