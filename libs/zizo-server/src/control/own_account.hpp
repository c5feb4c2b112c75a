#pragma once
// The signed-in operator's own account: signing out and choosing a new
// password. A new password is checked and hashed before the call's transaction
// (new_password, from prepare) and stored in it (its `run`), so bcrypt
// never holds a connection.

#include "context.hpp"
#include "prepare.hpp"
#include "reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::control {

// "The new password needs at least 12 characters." before anything else, then
// WrongPassword unless `old` matches the stored hash. Reads in a transaction of
// its own, then runs bcrypt twice with nothing held.
std::expected<NewPassword, ApiError> new_password(const AppState& state, const ControlCaller& caller,
                                                  const api::control::call::SetMyPassword& form);

// Who the caller is, as their session found them.
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Me&);

// Stores the hash new_password made unless the stored one changed since it
// was checked (WrongPassword then), and ends every other session of the
// operator.
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SetMyPassword&);

// Ends the caller's own session.
std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::SignOut&);

}  // namespace zizo::server::control
