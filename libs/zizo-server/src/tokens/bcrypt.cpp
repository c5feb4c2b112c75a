#include "zizo/server/tokens.hpp"

#include "zizo/platform/log.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <memory>
#include <optional>

namespace zizo::server::tokens {
namespace {

constexpr std::string_view kLog = "zizo_server::tokens";

// bcrypt's own base-64 alphabet, in the order of the values it encodes.
constexpr std::string_view kBcryptAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kPrefix = 7;   // "$2b$10$"
constexpr std::size_t kSalt = 22;    // 16 bytes: the last character carries 2 bits
constexpr std::size_t kHashed = 31;  // 23 bytes: the last character carries 4 bits

// crypt_rn wants a NUL-terminated text: a password holding a zero byte would be
// cut short silently, so it is refused instead.
bool usable(std::string_view password) { return password.find('\0') == std::string_view::npos; }

// The cost of a text that begins as bcrypt's do ("$2a$", "$2b$" or "$2y$", two
// digits, "$"), or none.
std::optional<int> cost_of(std::string_view hash) {
  if (hash.size() < kPrefix || !(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$")))
    return std::nullopt;
  char tens = hash[4];
  char ones = hash[5];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9' || hash[6] != '$') return std::nullopt;
  return (tens - '0') * 10 + (ones - '0');
}

// Characters of the alphabet whose value is a multiple of `step`: an encoding
// of whole bytes leaves the last character's low bits zero, and libxcrypt
// would hash a salt with stray bits as another salt, which no password matches.
bool encoded(std::string_view text, std::size_t step) {
  for (char c : text)
    if (kBcryptAlphabet.find(c) == std::string_view::npos) return false;
  return !text.empty() && kBcryptAlphabet.find(text.back()) % step == 0;
}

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
  if (!usable(password)) return false;
  auto cost = cost_of(hash);
  if (!cost) return false;
  // Whoever wrote a higher cost into the database could hold a thread for
  // minutes with each check.
  if (*cost > kBcryptCostMost) {
    log::warn(kLog, "bcrypt: a stored hash of cost {} is above this server's {}: refused without a check", *cost,
              kBcryptCostMost);
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  std::string phrase(password);
  std::string setting(hash);
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return hashed && hashed[0] == '$' && std::string_view(hashed).size() == hash.size() &&
         CRYPTO_memcmp(hashed, hash.data(), hash.size()) == 0;
}

bool bcrypt_storable(std::string_view hash) {
  auto cost = cost_of(hash);
  if (!cost || *cost < kBcryptCostLeast || *cost > kBcryptCostMost || hash.size() != kPrefix + kSalt + kHashed)
    return false;
  return encoded(hash.substr(kPrefix, kSalt), 16) && encoded(hash.substr(kPrefix + kSalt), 4);
}

}  // namespace zizo::server::tokens
