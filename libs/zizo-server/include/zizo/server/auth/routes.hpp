#pragma once
// The authentication service's routes, relative to /auth/v1 (server::router
// nests them there).

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server::auth {

http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::auth
