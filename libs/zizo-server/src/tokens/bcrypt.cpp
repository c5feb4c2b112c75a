#include "zizo/server/tokens.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>

namespace zizo::server::tokens {
namespace {

// crypt_rn wants a NUL-terminated text: a password holding a zero byte would be
// cut short silently, so it is refused instead.
bool usable(std::string_view password) { return password.find('\0') == std::string_view::npos; }

}  // namespace

std::expected<std::string, std::string> bcrypt_hash(std::string_view password, int cost) {
  if (!usable(password)) return std::unexpected("bcrypt: the password holds a zero byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libxcrypt draws the 16-byte salt from the OS.
  if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
    return std::unexpected("bcrypt: no salt could be made");
  auto data = std::make_unique<crypt_data>();
  std::string phrase(password);
  const char* hashed = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(phrase.data(), phrase.size());
  if (!hashed || hashed[0] != '$') return std::unexpected("bcrypt: hashing failed");
  return std::string(hashed);
}

bool bcrypt_verify(std::string_view password, std::string_view hash) {
  if (!usable(password) || !hash.starts_with("$2")) return false;
  auto data = std::make_unique<crypt_data>();
  std::string phrase(password);
  std::string setting(hash);
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return hashed && hashed[0] == '$' && std::string_view(hashed).size() == hash.size() &&
         CRYPTO_memcmp(hashed, hash.data(), hash.size()) == 0;
}

}  // namespace zizo::server::tokens
