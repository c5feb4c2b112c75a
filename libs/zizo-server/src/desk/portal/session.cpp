/*
 * Signs the portal's tokens and turns them back into identities. Every signer ends in
 * sign_portal_token, and every reader starts from verify_portal_token, so the claim "portal": true
 * marks them all. The claim "v" tells the kinds apart: 1 is an email session, 2 a phone session, 3
 * a phone token for one visit. An unlock token has no "v", so neither identity function accepts
 * it; unlock_token_valid reads it by its "unlock" claim instead.
 */
#include "zizo/server/desk/portal/session.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"

#include <algorithm>
#include <utility>

namespace zizo::server::desk::portal {
namespace {

using api::json::Object;
using api::json::Value;

constexpr std::string_view kSessionLog = "zizo_server::desk::portal::session";

// Null both when the claim is absent and when it is not a string, so callers treat the two alike.
const std::string* text_claim(const Value& claims, std::string_view name) {
  const Value* found = claims.find(name);
  return found ? found->get_if<std::string>() : nullptr;
}

// A JSON integer, not a number written with a fraction.
bool kind_is(const Value& claims, std::initializer_list<std::uint64_t> kinds) {
  // A token without "v" is of no kind and gives false here, which keeps an unlock token from
  // passing as a session.
  const Value* found = claims.find("v");
  const auto* kind = found ? found->get_if<std::uint64_t>() : nullptr;
  return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

// The signers write the visit's id as decimal text, so it is compared as text: visit 42 matches
// the claim "42", but neither the number 42 nor "042".
bool names_visit(const Value& claims, std::string_view claim, std::int64_t visit_id) {
  const auto* named = text_claim(claims, claim);
  return named && *named == std::to_string(visit_id);
}

std::optional<std::string> sign_claims(std::string_view secret, Object claims) {
  return sign_portal_token(secret, Value(std::move(claims)));
}

}  // namespace

// Needs more than a good signature: the claims must be an object, "portal" must be the boolean
// true (the text "true" is refused), and there must be no "role". The claims come back unread
// beyond that, so each caller still has to check the kind or the visit.
std::optional<Value> verify_portal_token(std::string_view secret, std::string_view token, std::int64_t now) {
  auto claims = tokens::verify_jwt(secret, token, now);
  if (!claims || !claims->get_if<Object>()) return std::nullopt;
  const Value* portal = claims->find("portal");
  const bool* marked = portal ? portal->get_if<bool>() : nullptr;
  // A "role" claim refuses the token whatever its value, even beside "portal": true.
  if (!marked || !*marked || claims->find("role")) return std::nullopt;
  return claims;
}

// Takes 8 to 15 ASCII digits and nothing else: "4915112345678" passes, while "+4915112345678"
// fails at its plus sign. Nothing is trimmed or normalised.
std::optional<std::string> claim_phone(const Value& claims) {
  const auto* phone = text_claim(claims, "phone");
  if (!phone || phone->size() < 8 || phone->size() > 15) return std::nullopt;
  if (!std::all_of(phone->begin(), phone->end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return *phone;
}

// The reason for a failure goes to the log only; the caller learns just that there is no token.
std::optional<std::string> sign_portal_token(std::string_view secret, const Value& claims) {
  auto token = tokens::sign_jwt(secret, claims);
  if (!token) {
    log::error(kSessionLog, "portal token not signed: {}", token.error());
    return std::nullopt;
  }
  return std::move(*token);
}

std::optional<std::string> sign_email_session_token(std::string_view secret, std::string_view email) {
  // One reading of the clock serves both times, so "exp" is exactly kSessionSeconds after "iat".
  auto now = tokens::unix_now();
  return sign_claims(secret,
                     {{"portal", true}, {"email", email}, {"iat", now}, {"exp", now + kSessionSeconds}, {"v", 1}});
}

// The phone is signed as given. It must already be the 8 to 15 digits claim_phone takes, or the
// token will verify and yet name nobody.
std::optional<std::string> sign_wa_session_token(std::string_view secret, std::string_view phone) {
  auto now = tokens::unix_now();
  return sign_claims(secret,
                     {{"portal", true}, {"phone", phone}, {"iat", now}, {"exp", now + kSessionSeconds}, {"v", 2}});
}

// Bound to a visit and a phone together, since unlock_token_valid compares both. It only adds to
// an identity and cannot stand in for one.
std::optional<std::string> sign_unlock_token(std::string_view secret, std::int64_t visit_id, std::string_view phone) {
  auto now = tokens::unix_now();
  return sign_claims(secret, {{"portal", true},
                              {"unlock", std::to_string(visit_id)},
                              {"phone", phone},
                              {"iat", now},
                              {"exp", now + kUnlockSeconds}});
}

std::optional<std::string> sign_link_visit_token(std::string_view secret, std::string_view phone, std::int64_t visit_id,
                                                 std::int64_t link_expires_at_ms) {
  auto now = tokens::unix_now();
  // The token ends with its link or after kUnlockSeconds, whichever is sooner. The link's
  // milliseconds are cut to whole seconds to match the other claims: 1700000500999 becomes
  // 1700000500, never later than the link itself.
  return sign_claims(secret, {{"portal", true},
                              {"phone", phone},
                              {"only", std::to_string(visit_id)},
                              {"iat", now},
                              {"exp", std::min(link_expires_at_ms / 1000, now + kUnlockSeconds)},
                              {"v", 3}});
}

std::optional<PortalIdentity> portal_session_identity(std::string_view secret, std::string_view token,
                                                      std::int64_t now) {
  auto claims = verify_portal_token(secret, token, now);
  if (!claims || !kind_is(*claims, {1, 2})) return std::nullopt;
  // The phone is tried first, so the email counts only when there is no usable phone claim.
  if (auto phone = claim_phone(*claims)) return PortalIdentity{PortalIdentityKind::Phone, std::move(*phone)};
  const auto* email = text_claim(*claims, "email");
  // Lower-cased on reading, because the signer keeps the address as given while the visit query
  // compares it with a lower-cased column.
  if (email && !email->empty()) return PortalIdentity{PortalIdentityKind::Email, api::unicode::to_lower(*email)};
  return std::nullopt;
}

// A full session is returned without a look at visit_id, so callers must still compare the
// identity with the visit's own phone or email. Only a token of kind 3 is held to the visit it
// names.
std::optional<PortalIdentity> portal_visit_identity(std::string_view secret, std::string_view token,
                                                    std::int64_t visit_id, std::int64_t now) {
  if (auto session = portal_session_identity(secret, token, now)) return session;
  auto claims = verify_portal_token(secret, token, now);
  if (!claims) return std::nullopt;
  auto phone = claim_phone(*claims);
  if (!phone || !kind_is(*claims, {3}) || !names_visit(*claims, "only", visit_id)) return std::nullopt;
  return PortalIdentity{PortalIdentityKind::Phone, std::move(*phone)};
}

// The phone must equal the signed one character for character, so pass the identity's text and not
// a number as the clinic stored it.
bool unlock_token_valid(std::string_view secret, const std::optional<std::string>& unlock, std::int64_t visit_id,
                        std::string_view phone, std::int64_t now) {
  if (!unlock) return false;
  auto claims = verify_portal_token(secret, *unlock, now);
  if (!claims || !names_visit(*claims, "unlock", visit_id)) return false;
  const auto* held = text_claim(*claims, "phone");
  return held && *held == phone;
}

// Made for values such as hashes, whose length is no secret: different sizes return at once, but
// for equal sizes the loop runs to the end, so it does not stop at the first difference.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // A difference once found stays: 'b' against 'c' sets the lowest bit, and later equal bytes
  // cannot clear it.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace zizo::server::desk::portal
