#pragma once
// The slow work a call needs before its transaction opens, done after the
// session check with no pooled connection held: bcrypt is slow on purpose and
// must keep neither a connection nor a transaction waiting. It runs after the
// session check, so only a signed-in operator makes the server hash. What it
// makes is handed to the call's action through its Context.

#include "caller.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/checked_password.hpp"

#include <expected>
#include <optional>
#include <string>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::control {

// A new team member as add_staff stores them: checked, the address trimmed and
// lower-cased, the name trimmed, the first password already hashed.
struct NewMember {
  std::string email;
  std::string name;
  api::control::ControlRole role = api::control::ControlRole::Finance;
  std::string password_hash;
};

// A new password, checked and hashed.
using NewPassword = CheckedPassword;

struct Prepared {
  std::optional<NewMember> new_member;      // add_staff
  std::optional<NewPassword> new_password;  // set_my_password
};

inline const Prepared kNothingPrepared{};

// Nothing for most calls; a refusal here ends the call before its transaction.
std::expected<Prepared, ApiError> prepare(const AppState& state, const ControlCaller& caller,
                                          const api::control::Call& call);

}  // namespace zizo::server::control
