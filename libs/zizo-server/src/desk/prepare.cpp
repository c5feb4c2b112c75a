/*
 * Runs the password check ahead of a People command that changes a password and hands its result
 * on in Prepared; other commands get an empty Prepared, and a failed check becomes the command's
 * own error.
 */
#include "prepare.hpp"

#include "people/write.hpp"

#include <utility>
#include <variant>

namespace zizo::server::desk {

std::expected<Prepared, ApiError> prepare_command(const AppState& state, const Caller& caller,
                                                  const api::desk::Command& command) {
  const auto* carried = std::get_if<api::desk::FamilyCommand<api::desk::family::People>>(&command);
  const auto* change = carried ? std::get_if<people::people_command::ChangePassword>(&carried->payload) : nullptr;
  if (!change) return Prepared{};
  auto checked = people::check_password_change(state, caller, command, *change);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return Prepared{.new_password = std::move(*checked)};
}

}  // namespace zizo::server::desk
