#pragma once
// The registration setup: everything the registration screen needs before a
// visit is entered, read in one request.

#include "zizo/api/desk/query.hpp"
#include "zizo/api/desk/setup/setup.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The seven reads run in turn on the request's transaction; the first that
// fails ends the whole read with its error.
std::expected<api::desk::setup::Setup, ApiError> run(Context& ctx, const api::desk::query::RegistrationSetup& query);

}  // namespace zizo::server::desk
