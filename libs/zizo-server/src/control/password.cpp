/*
 * Measures, hashes and checks operator passwords with bcrypt, doing the same kind of work whether
 * or not a stored hash exists.
 */
#include "zizo/server/control/password.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/server/tokens.hpp"

namespace zizo::server::control {
namespace {

// The cost is a power of two: 12 means 4096 rounds.
constexpr int kCost = 12;

const std::string& dummy_hash() {
  static const std::string hash = [] {
    auto made = tokens::bcrypt_hash(tokens::random_hex(16), kCost);
    return made ? *made : std::string();
  }();
  return hash;
}

}  // namespace

bool password_long_enough(std::string_view password) { return api::unicode::char_count(password) >= kPasswordLeast; }

std::expected<std::string, std::string> hash_password(std::string_view password) {
  return tokens::bcrypt_hash(password, kCost);
}

bool password_matches(std::string_view password, const std::optional<std::string>& hash) {
  // Without this run, a missing hash would answer noticeably faster than a wrong password.
  if (!hash) {
    (void)tokens::bcrypt_verify(password, dummy_hash());
    return false;
  }
  return tokens::bcrypt_verify(password, *hash);
}

}  // namespace zizo::server::control
