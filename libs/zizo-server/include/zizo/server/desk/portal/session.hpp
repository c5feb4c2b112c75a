#pragma once
// The patient portal's own tokens: HS256 with the server's signing secret,
// told apart from desk tokens by "portal": true and the absence of "role".
// Patients have no accounts; a token is what they proved, kept by their
// browser until its "exp":
//
//   e-mail session     "email", "v": 1            30 days
//   WhatsApp session   "phone", "v": 2            30 days
//   one-visit token    "phone", "only", "v": 3    until its result link lapses, 30 minutes at most
//   unlock token       "phone", "unlock"          30 minutes
//
// "phone" is the WhatsApp number in international digits; "only" and
// "unlock" name a visit in decimal. A token that does not pass is simply
// absent: the readers log nothing and the caller answers.

#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/server/tokens.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::portal {

using api::desk::portal::PortalIdentityKind;

// Who a portal request speaks for: an e-mail address (lower-cased) or a
// WhatsApp number (8 to 15 digits).
struct PortalIdentity {
  PortalIdentityKind kind = PortalIdentityKind::Email;
  std::string text;
  bool operator==(const PortalIdentity&) const = default;
};

inline constexpr std::int64_t kSessionSeconds = 2592000;
inline constexpr std::int64_t kUnlockSeconds = 1800;

// The claims of a token signed with `secret` and good at `now`: an object
// whose "portal" is JSON true and that has no "role".
std::optional<api::json::Value> verify_portal_token(std::string_view secret, std::string_view token,
                                                    std::int64_t now = tokens::unix_now());

// The "phone" claim when it is 8 to 15 ASCII digits.
std::optional<std::string> claim_phone(const api::json::Value& claims);

// The signed token; a signing failure is logged and gives none.
std::optional<std::string> sign_portal_token(std::string_view secret, const api::json::Value& claims);
std::optional<std::string> sign_email_session_token(std::string_view secret, std::string_view email);
std::optional<std::string> sign_wa_session_token(std::string_view secret, std::string_view phone);
std::optional<std::string> sign_unlock_token(std::string_view secret, std::int64_t visit_id, std::string_view phone);
// Lapses with the result link that opened it (Unix milliseconds), or after
// 30 minutes if sooner.
std::optional<std::string> sign_link_visit_token(std::string_view secret, std::string_view phone, std::int64_t visit_id,
                                                 std::int64_t link_expires_at_ms);

// A session ("v" 1 or 2): its valid phone first, whatever the kind, else its
// non-empty e-mail address.
std::optional<PortalIdentity> portal_session_identity(std::string_view secret, std::string_view token,
                                                      std::int64_t now = tokens::unix_now());

// Who may read this visit: a session, or a one-visit token naming exactly it.
std::optional<PortalIdentity> portal_visit_identity(std::string_view secret, std::string_view token,
                                                    std::int64_t visit_id, std::int64_t now = tokens::unix_now());

// Whether the unlock token opens this visit for this phone.
bool unlock_token_valid(std::string_view secret, const std::optional<std::string>& unlock, std::int64_t visit_id,
                        std::string_view phone, std::int64_t now = tokens::unix_now());

// Equal bytes, compared in a time that depends only on the length: for
// digests of secrets.
bool same_bytes(std::string_view a, std::string_view b);

}  // namespace zizo::server::desk::portal
