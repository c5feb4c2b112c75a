#include "prepare.hpp"

#include "staff/team.hpp"

#include <variant>

namespace zizo::server::control {

std::expected<Prepared, ApiError> prepare(const ControlCaller& caller, const api::control::Call& call) {
  if (const auto* add = std::get_if<api::control::call::AddStaff>(&call)) {
    auto member = staff::new_member(caller, *add);
    if (!member) return std::unexpected(std::move(member.error()));
    return Prepared{std::move(*member)};
  }
  return Prepared{};
}

}  // namespace zizo::server::control
