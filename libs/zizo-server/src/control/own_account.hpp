#pragma once
// The signed-in operator's own account: signing out and choosing a new
// password. A new password is checked and hashed before the call's transaction
// (new_password, from prepare) and stored in it (set_my_password), so bcrypt
// never holds a connection.

#include "context.hpp"
#include "prepare.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/state.hpp"

#include <expected>

namespace zizo::server::control {

// "The new password needs at least 12 characters." before anything else, then
// WrongPassword unless `old` matches the stored hash. Reads in a transaction of
// its own, then runs bcrypt twice with nothing held.
std::expected<NewPassword, ApiError> new_password(const AppState& state, const ControlCaller& caller,
                                                  const api::control::call::SetMyPassword& form);

// Stores the hash unless the stored one changed since it was checked
// (WrongPassword then), and ends every other session of the operator.
std::expected<Reply, ApiError> set_my_password(Context& ctx, const NewPassword& password);

// Ends the caller's own session.
std::expected<Reply, ApiError> sign_out(Context& ctx);

}  // namespace zizo::server::control
