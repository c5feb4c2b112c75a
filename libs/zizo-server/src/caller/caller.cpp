/*
 * Works out who sends a request from its headers. A bearer token is taken first, then the apikey
 * header, and with neither the caller is anonymous; a token that is found must verify and carry an
 * allowed role. api_caller and signed_in_caller build on that result with stricter conditions, and
 * the claim readers at the end pick single text values out of the verified claims.
 */
#include "zizo/server/caller.hpp"
#include "zizo/server/tokens.hpp"

#include <algorithm>

namespace zizo::server {
namespace {

// Visible ASCII and tab only: anything else is not a usable header value here.
bool plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

HttpError refused(std::string_view message) { return HttpError(401, "PGRST301", message); }

bool allowed_role(std::string_view role) { return role == "anon" || role == "authenticated" || role == "service_role"; }

// A claim that is missing and one that isn't text both give nullopt, so a numeric "sub" counts as
// none.
std::optional<std::string> string_claim(const Caller& caller, std::string_view name) {
  const api::json::Value* claim = caller.claims.find(name);
  const auto* text = claim ? claim->get_if<std::string>() : nullptr;
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace

Caller Caller::anonymous() { return Caller{"anon", api::json::Object{{"role", "anon"}}}; }

// Only these two spellings of the scheme are accepted. "BEARER x" gives nullopt, just like a
// missing header, and caller_from_headers then turns to apikey. Both prefixes are 7 characters
// long, hence the substr.
std::optional<std::string> bearer_token(const http::Headers& headers) {
  auto value = headers.get("authorization");
  if (!value || !plain_header_value(*value)) return std::nullopt;
  if (value->size() <= 6 || !(value->starts_with("Bearer ") || value->starts_with("bearer "))) return std::nullopt;
  return std::string(value->substr(7));
}

// A bearer token that fails verification is refused outright; apikey is not tried as a second
// chance. Callers pass now in Unix time, and the overload below fills in the current time.
std::expected<Caller, HttpError> caller_from_headers(std::string_view signing_secret, const http::Headers& headers,
                                                     std::int64_t now) {
  auto token = bearer_token(headers);
  if (!token) {
    auto apikey = headers.get("apikey");
    if (!apikey || !plain_header_value(*apikey)) return Caller::anonymous();
    token = std::string(*apikey);
  }
  auto claims = tokens::verify_jwt(signing_secret, *token, now);
  if (!claims) return std::unexpected(refused("JWT expired"));

  // A verified token whose role is missing or isn't text acts as anon.
  std::string role = "anon";
  if (const auto* r = claims->find("role"))
    if (const auto* text = r->get_if<std::string>()) role = *text;
  // begin_as and act_as set this role as the database role of the transaction, so only the three
  // listed names may leave this function.
  if (!allowed_role(role)) return std::unexpected(refused("JWT role is not allowed"));
  return Caller{std::move(role), std::move(*claims)};
}

std::expected<Caller, HttpError> caller_from_headers(std::string_view signing_secret, const http::Headers& headers) {
  return caller_from_headers(signing_secret, headers, tokens::unix_now());
}

std::expected<Caller, HttpError> api_caller(std::string_view signing_secret, const http::Headers& headers,
                                            std::int64_t now) {
  auto caller = caller_from_headers(signing_secret, headers, now);
  // The claim's presence decides, whatever its type, whereas help_claim reports it only when it is
  // text.
  if (!caller) return caller;
  // A support session may read what a desk reads, but never reach these routes.
  if (caller->claims.find("zizo_help")) return std::unexpected(refused("JWT role is not allowed"));
  return caller;
}

std::expected<Caller, HttpError> api_caller(std::string_view signing_secret, const http::Headers& headers) {
  return api_caller(signing_secret, headers, tokens::unix_now());
}

std::optional<std::string> claim_sub(const Caller& caller) { return string_claim(caller, "sub"); }

std::optional<std::string> help_claim(const Caller& caller) { return string_claim(caller, "zizo_help"); }

// Gives "" for a missing claim, so use string_claim where missing and empty must differ.
std::string claim_text(const Caller& caller, std::string_view name) { return string_claim(caller, name).value_or(""); }

// Every failure gives the same SignedOut, including a request without a token, which arrives here
// as anon, and a service_role token. A zizo_help claim does not stop a caller here, unlike in
// api_caller.
std::expected<Caller, ApiError> signed_in_caller(std::string_view signing_secret, const http::Headers& headers) {
  auto caller = caller_from_headers(signing_secret, headers);
  if (!caller || caller->role != "authenticated" || !claim_sub(*caller))
    return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});
  return std::move(*caller);
}

}  // namespace zizo::server
