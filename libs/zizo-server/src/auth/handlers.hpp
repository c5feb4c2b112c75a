#pragma once
// The handlers of the /auth/v1 routes, one route per file; routes.cpp lists
// them. Each takes the service's view of the state, then what the auth
// endpoint adapter hands an auth handler (edge/auth_endpoint.hpp).

#include "zizo/api/json/value.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/edge/endpoint.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>

namespace zizo::server::auth {

using Json = api::json::Value;
template <class Answer>
using Reply = std::expected<Answer, HttpError>;

// POST /token: the password and refresh-token grants.
Reply<Json> issue_token(const Service& service, db::Tx& tx, const edge::WithQuery<Json>& request,
                        const http::Request& http);
// GET and PUT /user: the holder of the bearer token reads or changes their account.
Reply<Json> get_user(const Service& service, db::Tx& tx, const edge::NoBody& body, const http::Request& http);
Reply<Json> update_user(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
// POST /logout: ends sessions of the bearer token's holder; 204.
Reply<http::Response> logout(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                             const http::Request& http);
// POST /signup: a new account, signed in at once.
Reply<Json> sign_up(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
// POST /otp and POST /magiclink: a sign-in mail (or, on a workstation, a relayed
// code) for an existing account; {} once committed.
Reply<edge::AfterCommit<Json>> send_sign_in(const Service& service, db::Tx& tx, const edge::WithQuery<Json>& request,
                                            const http::Request& http);
// GET /verify: a mail link's token; 303 to the redirect with the session or the
// refusal in the fragment. POST /verify: a link's token or typed six digits;
// the session reply.
Reply<http::Response> verify_redirect(const Service& service, db::Tx& tx, const edge::WithQuery<>& request,
                                      const http::Request& http);
Reply<Json> verify_code(const Service& service, db::Tx& tx, const Json& body, const http::Request& http);
// POST /recover: a reset mail (or, on a workstation, a relayed request); {} for
// every address.
Reply<edge::AfterCommit<Json>> recover_password(const Service& service, db::Tx& tx,
                                                const edge::WithQuery<Json>& request, const http::Request& http);
// GET /settings and GET /health: fixed answers, no database.
http::Response auth_settings(http::Request& http);
http::Response auth_health(http::Request& http);

}  // namespace zizo::server::auth
