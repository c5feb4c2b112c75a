/*
 * Signs a body with HMAC-SHA256 and returns "sha256=" followed by the digest in lower-case hex.
 */
#include "zizo/testing/hub_signature.hpp"

#include "zizo/api/hex.hpp"

#include <openssl/evp.h>

namespace zizo::testing {

std::string hub_signature(std::string_view key, std::string_view body) {
  unsigned char mac[32];
  std::size_t length = 0;
  // An empty view may hold a null pointer; this gives OpenSSL a real address with length 0.
  static const char kNoKey = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &kNoKey : key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, sizeof mac, &length);
  return "sha256=" + api::hex_lower(std::string_view(reinterpret_cast<const char*>(mac), length));
}

}  // namespace zizo::testing
