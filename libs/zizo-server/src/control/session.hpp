#pragma once
// Operator sign-in in two steps (password, then authenticator code) and the
// session check every other call passes. Each runs in transactions of its own,
// opened and committed here; bcrypt runs with none of them held.

#include "caller.hpp"
#include "reply.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::control {

// What sign-in needs of the cloud besides its state: the key that seals the
// operators' authenticator secrets.
struct SignInKeys {
  std::string_view seal_key;
};

// The sign-in key of a typed address: trimmed, then lower-cased.
std::string sign_in_key(std::string_view email);

// The `step` reply, or WrongPassword, or "Too many tries. Wait 15 minutes.".
std::expected<Reply, ApiError> sign_in(const AppState& state, SignInKeys keys, std::string_view email,
                                       std::string_view password, const std::optional<std::string>& client_address);

// The `me` reply for an accepted code on a live half-open session.
std::expected<Reply, ApiError> confirm(const AppState& state, SignInKeys keys, std::string_view code,
                                       std::string_view session_token,
                                       const std::optional<std::string>& client_address);

// The operator of a confirmed, live session, whose seen_at it moves; SignedOut
// for every other token alike.
std::expected<ControlCaller, ApiError> check(const AppState& state, std::string_view session_token,
                                             const std::optional<std::string>& client_address);

}  // namespace zizo::server::control
