#pragma once
// Who may change a clinic: every role but finance. Tested before anything
// else of the call is looked at.

#include "../caller.hpp"
#include "zizo/server/api_error.hpp"

#include <optional>

namespace zizo::server::control::clinics {

inline std::optional<ApiError> refuse_finance(const ControlCaller& caller) {
  if (caller.role == api::control::ControlRole::Finance) return ApiError{ErrorCode::NotAllowed, std::nullopt};
  return std::nullopt;
}

}  // namespace zizo::server::control::clinics
