#pragma once
// Signed bearer tokens (JWT, HS256) and the small primitives for secrets: the
// time in seconds, SHA-256 as hex, random hex, time-ordered UUIDs and bcrypt
// password hashes.

#include "zizo/api/json/value.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::tokens {

// header.payload.signature, each base64url without padding; the claims are
// written with object members in ascending byte order.
std::expected<std::string, std::string> sign_jwt(std::string_view secret, const api::json::Value& claims);

// The audience this server issues its access tokens for.
inline constexpr std::string_view kAudience = "authenticated";

// The claims of a token signed with `secret` that has not expired at `now`, or
// nothing for every kind of refusal. A token must carry a numeric `exp`
// (fractional allowed) and is good while now < exp; its `aud`, when it has
// one, must be kAudience or a list holding it; the header is not read.
// Claims naming a member twice are refused: the server and the database's JSON
// would each pick a different one of the repeats.
std::optional<api::json::Value> verify_jwt(std::string_view secret, std::string_view token, std::int64_t now);

// A token's numeric `exp` in seconds (fractional allowed), as verify_jwt reads
// it; nothing where the claims carry none.
std::optional<double> token_expiry(const api::json::Value& claims);

// Wall-clock UTC seconds since 1970.
std::int64_t unix_now();

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

// 2n lower-case hex digits of n fresh random bytes.
std::string random_hex(std::size_t bytes);

// A time-ordered (version 7) UUID, lower-case hyphenated: the milliseconds of
// `at` since 1970 in its first 48 bits, then random bits, so ids made later
// sort later.
std::string time_ordered_uuid(std::chrono::system_clock::time_point at);

// base64url without padding; decoding refuses padding, other alphabets and
// non-zero trailing bits.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Standard Base64 (RFC 4648 section 4) with "=" padding, no line breaks; the
// encoded length of `bytes` bytes. A text is encoded in pieces by cutting it
// at multiples of three bytes. At most 2^31 - 1 bytes per call.
std::string base64_encode(std::string_view bytes);
constexpr std::uint64_t base64_size(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// The bcrypt costs this server writes: its accounts' up to its operators'.
// Each step up doubles a check's time, so a stored cost is never above them.
inline constexpr int kBcryptCostLeast = 10;
inline constexpr int kBcryptCostMost = 12;

// bcrypt ($2b$) with a fresh 16-byte salt; the 60-character modular-crypt text.
// Slow on purpose: call both on the blocking pool, never on an I/O thread.
// `bcrypt_verify` refuses, without hashing and with a warning in the log, a
// hash whose cost is above kBcryptCostMost.
std::expected<std::string, std::string> bcrypt_hash(std::string_view password, int cost);
bool bcrypt_verify(std::string_view password, std::string_view hash);

// Whether `hash` is a bcrypt text as this server writes one, and so may be
// stored as a password when it comes from elsewhere: "$2a$", "$2b$" or "$2y$",
// a two-digit cost from kBcryptCostLeast to kBcryptCostMost, "$", then the
// 22-character salt and 31-character hash in bcrypt's alphabet, each ending
// in a character that leaves no stray bits.
bool bcrypt_storable(std::string_view hash);

}  // namespace zizo::server::tokens
