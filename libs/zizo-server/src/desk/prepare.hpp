#pragma once
// The slow work of a desk command (bcrypt), done after the caller is found and
// before the command's transaction, with no connection held. Nothing for most
// commands; a refusal here is the command's.

#include "zizo/server/api_error.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/desk/prepared.hpp"

#include <expected>

namespace zizo::server {
struct AppState;
}
namespace zizo::api::desk {
struct Command;
}

namespace zizo::server::desk {

std::expected<Prepared, ApiError> prepare_command(const AppState& state, const Caller& caller,
                                                  const api::desk::Command& command);

}  // namespace zizo::server::desk
