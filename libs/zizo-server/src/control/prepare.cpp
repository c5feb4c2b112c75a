#include "prepare.hpp"

#include "own_account.hpp"

#include <variant>

namespace zizo::server::control {

std::expected<Prepared, ApiError> prepare(const AppState& state, const ControlCaller& caller,
                                          const api::control::Call& call) {
  // A batch never holds set_my_password, so only the call itself is looked at.
  if (const auto* form = std::get_if<api::control::call::SetMyPassword>(&call)) {
    auto checked = new_password(state, caller, *form);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return Prepared{std::move(*checked)};
  }
  return Prepared{};
}

}  // namespace zizo::server::control
