/*
 * Picks out the two calls that carry a new password and has it checked and hashed, handing the
 * result back in the matching member of Prepared; any other call gets an empty one.
 */
#include "prepare.hpp"

#include "own_account.hpp"
#include "staff/team.hpp"
#include "zizo/server/state.hpp"

#include <variant>

namespace zizo::server::control {

std::expected<Prepared, ApiError> prepare(const AppState& state, const ControlCaller& caller,
                                          const api::control::Call& call) {
  // A batch never holds either call, so only the call itself is looked at.
  if (const auto* add = std::get_if<api::control::call::AddStaff>(&call)) {
    auto member = staff::new_member(caller, *add);
    // The error moves on unchanged, so the operator sees the refusal the check itself gave.
    if (!member) return std::unexpected(std::move(member.error()));
    return Prepared{.new_member = std::move(*member)};
  }
  if (const auto* form = std::get_if<api::control::call::SetMyPassword>(&call)) {
    auto checked = new_password(state, caller, *form);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return Prepared{.new_password = std::move(*checked)};
  }
  return Prepared{};
}

}  // namespace zizo::server::control
