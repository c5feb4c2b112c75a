#include "zizo/server/http/json_map.hpp"
#include "zizo/server/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <boost/json/parse.hpp>

#include <array>
#include <chrono>

namespace zizo::server::tokens {
namespace {

// base64url of {"alg":"HS256","typ":"JWT"}
constexpr std::string_view kHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

std::optional<std::array<unsigned char, 32>> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  std::size_t length = 0;
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_bytes, key.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), out.size(),
                 &length) ||
      length != out.size())
    return std::nullopt;
  return out;
}

bool expired(const boost::json::value& claims, std::int64_t now) {
  const auto* object = claims.if_object();
  if (!object) return true;
  const auto* exp = object->if_contains("exp");
  if (!exp) return true;
  switch (exp->kind()) {
    case boost::json::kind::int64:
      return now >= exp->get_int64();
    case boost::json::kind::uint64:
      return false;  // beyond any signed time
    case boost::json::kind::double_:
      return static_cast<double>(now) >= exp->get_double();
    default:
      return true;
  }
}

}  // namespace

std::expected<std::string, std::string> sign_jwt(std::string_view secret, const boost::json::value& claims) {
  std::string token(kHeader);
  token += '.';
  token += base64url_encode(http::write_sorted(claims));
  auto mac = hmac_sha256(secret, token);
  if (!mac) return std::unexpected("the token could not be signed");
  token += '.';
  token += base64url_encode(std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
  return token;
}

std::optional<boost::json::value> verify_jwt(std::string_view secret, std::string_view token, std::int64_t now) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;

  // The signature is checked before the payload is looked at.
  auto signature = base64url_decode(token.substr(second + 1));
  if (!signature || signature->size() != 32) return std::nullopt;
  auto expected = hmac_sha256(secret, token.substr(0, second));
  if (!expected || CRYPTO_memcmp(expected->data(), signature->data(), 32) != 0) return std::nullopt;

  auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  boost::system::error_code error;
  auto claims = boost::json::parse(*payload, error);
  if (error) return std::nullopt;
  if (expired(claims, now)) return std::nullopt;
  return claims;
}

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zizo::server::tokens
