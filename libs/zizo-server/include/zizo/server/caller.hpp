#pragma once
// Who is calling, from the request headers, and the database transaction in
// which that caller's role and token claims are in force for the request.

#include "zizo/api/json/value.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {

struct Caller {
  std::string role;         // "anon", "authenticated" or "service_role"
  api::json::Value claims;  // the verified claims; {"role":"anon"} without a token

  static Caller anonymous();
};

// The token of an "Authorization: Bearer <token>" header (or "bearer "), as sent.
std::optional<std::string> bearer_token(const http::Headers& headers);

// The caller of a request; a refused token is 401 "PGRST301".
std::expected<Caller, HttpError> caller_from_headers(std::string_view signing_secret, const http::Headers& headers,
                                                     std::int64_t now);
std::expected<Caller, HttpError> caller_from_headers(std::string_view signing_secret, const http::Headers& headers);

// The same, refusing support-session tokens (claims holding `zizo_help`).
std::expected<Caller, HttpError> api_caller(std::string_view signing_secret, const http::Headers& headers,
                                            std::int64_t now);
std::expected<Caller, HttpError> api_caller(std::string_view signing_secret, const http::Headers& headers);

// The `sub` claim when the claims are an object whose `sub` is a string.
std::optional<std::string> claim_sub(const Caller& caller);

// The `zizo_help` claim under the same rule: the support-access request a
// support session was opened on. None for clinic staff.
std::optional<std::string> help_claim(const Caller& caller);

// A claim that is a string, or the empty text (missing, or of another kind).
std::string claim_text(const Caller& caller, std::string_view name);

// The desks' check: a signed-in person (role "authenticated" with a string
// `sub`); anything else is SignedOut.
std::expected<Caller, ApiError> signed_in_caller(std::string_view signing_secret, const http::Headers& headers);

// The request transactions. Each returns the database's failure as it is: the
// endpoint adapter that called it knows which error family to answer with, and
// logs it there. Blocking: run them on the blocking pool.

// With Start::WithFirstStatement (the endpoint adapters) BEGIN and the settings
// ride with the transaction's first statement, in its round trip: their failure
// is then the transaction's start_failure(), not this function's.

// A transaction running as the caller: role, claims and a 20-second statement
// timeout, all local to it, set in the same round trip as BEGIN.
std::expected<db::Tx, db::DbError> begin_as(db::Pool& pool, const Caller& caller, db::Start start = db::Start::Now,
                                            bool one_snapshot = false);

// A transaction in the service role with a 20-second statement timeout, for
// the control centre.
std::expected<db::Tx, db::DbError> begin_control(db::Pool& pool, db::Start start = db::Start::Now);

// A transaction in the service role without a statement timeout, for the
// authentication service.
std::expected<db::Tx, db::DbError> begin_service(db::Pool& pool, db::Start start = db::Start::Now);

// The service role as a caller, with claims that say so.
const Caller& service_caller();

// Makes the rest of `tx` run as `caller` (role and claims, as begin_as sets
// them): a handler reads or writes the few rows its caller may not touch as
// service_caller(), then switches back to its own caller, on the request's
// one connection rather than a second pooled one.
std::expected<void, db::DbError> act_as(db::Tx& tx, const Caller& caller);

}  // namespace zizo::server
