#pragma once
// Time-based authenticator codes (six digits, HMAC-SHA-1, 30-second steps) and
// the secrets and enrolment links behind them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::control {

// 20 random bytes in base32 (A-Z, 2-7, no padding): 32 characters.
std::string new_totp_secret();

// The otpauth:// link an authenticator app enrols from.
std::string otpauth_uri(std::string_view sign_in_key, std::string_view secret);

// The time step whose code `code` is, trying the steps of 30 seconds before
// `now`, of `now` and of 30 seconds after, in that order. Only the ASCII digits
// of the code count; a secret that is not base32 never matches.
std::optional<std::int64_t> totp_matches(std::string_view secret, std::string_view code, std::int64_t now);

// The six digits of `key` (raw bytes) at `counter`, as RFC 4226 makes them.
std::string hotp(std::string_view key, std::uint64_t counter);

// The key bytes of a base32 secret; none for a character outside the alphabet.
std::optional<std::string> base32_decode(std::string_view secret);

}  // namespace zizo::server::control
