#pragma once
// The signed-in user: who is at the desk and in which clinic.

#include "zizo/api/desk/me/me.hpp"
#include "zizo/api/desk/query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// The caller's profile and clinic as the row policies let them see it; a user
// without a profile is answered with the token's subject and nothing else.
std::expected<api::desk::me::Me, ApiError> run(Context& ctx, const api::desk::query::Me& query);

}  // namespace zizo::server::desk
