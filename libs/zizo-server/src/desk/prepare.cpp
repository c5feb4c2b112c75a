#include "people/write.hpp"
#include "roads.hpp"

#include <utility>
#include <variant>

namespace zizo::server::desk {

std::expected<void, ApiError> prepare_command(const AppState& state, const Caller& caller, CommandRequest& request) {
  const auto* carried = std::get_if<api::desk::FamilyCommand<api::desk::family::People>>(&request.body);
  const auto* change = carried ? std::get_if<people::people_command::ChangePassword>(&carried->payload) : nullptr;
  if (!change) return {};
  auto checked = people::check_password_change(state, caller, request.body, *change);
  if (!checked) return std::unexpected(std::move(checked.error()));
  request.ready.new_password = std::move(*checked);
  return {};
}

}  // namespace zizo::server::desk
