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

// The desks' check: a signed-in person (role "authenticated" with a string
// `sub`); anything else is SignedOut.
std::expected<Caller, ApiError> signed_in_caller(std::string_view signing_secret, const http::Headers& headers);

// A transaction running as the caller: role, claims and a 20-second statement
// timeout, all local to it, set in the same round trip as BEGIN. Blocking.
std::expected<db::Tx, HttpError> begin_as(db::Pool& pool, const Caller& caller);

// A transaction in the service role for the control centre. Blocking.
std::expected<db::Tx, ApiError> begin_control(db::Pool& pool);

}  // namespace zizo::server
