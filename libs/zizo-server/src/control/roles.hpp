#pragma once
// The role test a control action makes first, before it reads anything.

#include "caller.hpp"
#include "zizo/server/api_error.hpp"

#include <algorithm>
#include <expected>
#include <initializer_list>

namespace zizo::server::control {

// NotAllowed, with no detail, unless the caller holds one of the roles.
inline std::expected<void, ApiError> allow_roles(const ControlCaller& caller,
                                                 std::initializer_list<api::control::ControlRole> roles) {
  if (std::ranges::find(roles, caller.role) == roles.end())
    return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  return {};
}

// The changes every role may make but finance.
inline std::expected<void, ApiError> refuse_finance(const ControlCaller& caller) {
  using api::control::ControlRole;
  return allow_roles(caller, {ControlRole::Owner, ControlRole::Admin, ControlRole::Support});
}

}  // namespace zizo::server::control
