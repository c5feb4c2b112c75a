#pragma once
// Operators' passwords, one rule wherever one is set or checked: at least 12
// characters, stored as bcrypt of cost 12. Hashing and checking are slow on
// purpose: call them on the blocking pool, with no pooled connection held.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::control {

inline constexpr std::size_t kPasswordLeast = 12;

// Counted in characters (Unicode scalar values), not bytes.
bool password_long_enough(std::string_view password);

// bcrypt of cost 12 with a fresh salt, or the reason it could not be made.
std::expected<std::string, std::string> hash_password(std::string_view password);

// Whether `password` matches `hash`. Without a hash a dummy one of the same cost
// is checked, so an unknown operator takes as long as a wrong password; a hash
// that cannot be read matches nothing.
bool password_matches(std::string_view password, const std::optional<std::string>& hash);

}  // namespace zizo::server::control
