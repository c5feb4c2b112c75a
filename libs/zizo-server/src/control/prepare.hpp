#pragma once
// Work a call needs done before its transaction opens, because it is slow and
// must hold no pooled connection: bcrypt. It runs after the session check, so
// only a signed-in operator of the right role makes the server hash.

#include "caller.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>
#include <optional>
#include <string>

namespace zizo::server::control {

// A new team member as add_staff stores them: checked, the address trimmed and
// lower-cased, the name trimmed, the first password already hashed.
struct NewMember {
  std::string email;
  std::string name;
  api::control::ControlRole role = api::control::ControlRole::Finance;
  std::string password_hash;
};

struct Prepared {
  std::optional<NewMember> new_member;  // add_staff only
};

// The operator of a call with what was made ready for it.
struct PreparedCaller {
  ControlCaller caller;
  Prepared prepared;
};

// Nothing for most calls; a refusal here is the call's answer and no
// transaction opens.
std::expected<Prepared, ApiError> prepare(const ControlCaller& caller, const api::control::Call& call);

}  // namespace zizo::server::control
