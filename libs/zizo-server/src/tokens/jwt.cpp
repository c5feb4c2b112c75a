/*
 * Signs and checks JWTs with HMAC-SHA256 under a shared secret. Signing joins the fixed header and
 * the encoded claims with a dot and appends the MAC of that text; verification takes the same text
 * from the token, compares the MAC, and only then decodes the claims and tests expiry and
 * audience. Every refusal gives the same empty answer, so a caller cannot tell a bad signature
 * from an expired token.
 */
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

namespace zizo::server::tokens {
namespace {

// base64url of {"alg":"HS256","typ":"JWT"}
constexpr std::string_view kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

std::optional<std::array<unsigned char, 32>> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  std::size_t length = 0;
  // An empty view may hold a null pointer, which OpenSSL can take as no key given; a real address
  // with length zero makes it an empty key.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_bytes, key.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), out.size(),
                 &length) ||
      length != out.size())
    return std::nullopt;
  return out;
}

// A token is over from the second it names: with exp 100 it passes at 99 and fails at 100. One
// without a readable exp counts as expired.
bool expired(const api::json::Value& claims, std::int64_t now) {
  auto exp = token_expiry(claims);
  return !exp || static_cast<double>(now) >= *exp;
}

// A token names whom it is for; a service key names no one. Any other
// audience was meant for another service that happens to share the key.
bool for_this_server(const api::json::Value& claims) {
  const api::json::Value* audience = claims.find("aud");
  if (!audience) return true;
  auto ours = [](const api::json::Value& named) {
    const auto* text = named.get_if<std::string>();
    return text && *text == kAudience;
  };
  // One matching name in the list is enough; an empty list matches nothing and is refused.
  if (const auto* list = audience->get_if<api::json::Array>()) return std::ranges::any_of(*list, ours);
  return ours(*audience);
}

}  // namespace

// The parser keeps whole, negative and fractional numbers as different types, so each is tried. An
// exp that is no number, such as the string "100", gives none, just as a missing one does.
std::optional<double> token_expiry(const api::json::Value& claims) {
  const api::json::Value* exp = claims.find("exp");
  if (!exp) return std::nullopt;
  if (const auto* whole = exp->get_if<std::uint64_t>()) return static_cast<double>(*whole);
  if (const auto* negative = exp->get_if<std::int64_t>()) return static_cast<double>(*negative);
  if (const auto* fraction = exp->get_if<api::json::Decimal>()) return fraction->to_double();
  return std::nullopt;
}

std::expected<std::string, std::string> sign_jwt(std::string_view secret, const api::json::Value& claims) {
  std::string token(kHeader);
  token += '.';
  token += base64url_encode(api::json::to_json(claims));
  auto mac = hmac_sha256(secret, token);
  if (!mac) return std::unexpected("the token could not be signed");
  token += '.';
  token += base64url_encode(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
  return token;
}

// The caller gives `now` in Unix seconds, the unit of exp. The header is covered by the signature
// but its content is never read: whatever algorithm it names, HMAC-SHA256 is what is checked.
std::optional<api::json::Value> verify_jwt(std::string_view secret, std::string_view token, std::int64_t now) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  // Exactly two dots are allowed.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;

  // The signature is checked before the payload is looked at.
  auto signature = base64url_decode(token.substr(second + 1));
  // The length must be settled first, because the comparison below reads 32 bytes. CRYPTO_memcmp
  // takes the same time wherever the bytes differ.
  if (!signature || signature->size() != 32) return std::nullopt;
  auto expected = hmac_sha256(secret, token.substr(0, second));
  if (!expected || CRYPTO_memcmp(expected->data(), signature->data(), 32) != 0) return std::nullopt;

  // In "aa.bbb.c" the dots are at 2 and 6, so this takes 6 - 2 - 1 = 3 characters from position 3.
  auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  auto claims = api::json::parse(*payload);
  if (!claims) return std::nullopt;
  if (expired(*claims, now) || !for_this_server(*claims)) return std::nullopt;
  return std::move(*claims);
}

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zizo::server::tokens
