#pragma once
// One-time codes: the secret behind every e-mailed sign-in code, sign-in link
// and reset link. Only the SHA-256 hex of a code is stored (auth.zizo_codes),
// with its user and its kind; the route that uses a code says how many minutes
// it accepts. A six-digit code is hashed as "{address lower-cased}:{digits}",
// so it works only with the address it was sent to; it alone has the kind
// "email", and every other kind is a link's.

#include "zizo/api/json/value.hpp"
#include "zizo/server/auth/service.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::auth {

// The random bytes behind a link's token (its text is their hex).
inline constexpr std::size_t kLinkTokenBytes = 24;

// Six decimal digits, leading zeros kept.
std::string new_sign_in_code();

// The text a six-digit code is stored and looked up under.
std::string sign_in_code_text(std::string_view address, std::string_view digits);

// Stores the code for the user, unused and valid from now. A code whose hash
// is stored already takes over that row (its user, kind and time), so a new
// code is never shadowed by an old one.
std::expected<void, HttpError> store_code(db::Tx& tx, std::string_view code, std::string_view user_id,
                                          std::string_view kind);

// Marks the user's unused six-digit codes used, so that only the newest one
// sent works. Holds the user's row until the caller's transaction ends, so
// that two codes stored at once are withdrawn one after the other.
std::expected<void, HttpError> withdraw_sign_in_codes(db::Tx& tx, std::string_view user_id);

// Which codes a form of verification may use: a typed six-digit code, or a
// link's token.
enum class CodeForm { SixDigits, Link };

// Uses the code: marks it used, confirms the user's address (keeping an
// earlier confirmation), ends the user's other sessions when the code is for
// recovery or `method` is "recovery", and opens a session with `method`;
// answers the session reply. Accepts only an unused code of the form's kinds
// younger than `minutes`; any other is 403 "otp_expired", a banned user 400
// "user_banned". It works in a savepoint of the caller's transaction: on any
// failure nothing of it remains and the caller may still commit.
std::expected<api::json::Value, HttpError> consume_code(db::Tx& tx, const Service& service, std::string_view code,
                                                        std::string_view method, std::int32_t minutes, CodeForm form);

HttpError otp_expired();

}  // namespace zizo::server::auth
