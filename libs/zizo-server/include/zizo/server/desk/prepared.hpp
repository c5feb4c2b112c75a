#pragma once
// What a desk command's slow work (bcrypt) made before its transaction opened,
// with no pooled connection held (desk::prepare, run by the command route after
// the caller is found). The arm that needs it finds it in its Context.

#include "zizo/server/checked_password.hpp"

#include <optional>

namespace zizo::server::desk {

struct Prepared {
  std::optional<CheckedPassword> new_password;  // people: change_password
};

inline const Prepared kNothingPrepared{};

}  // namespace zizo::server::desk
