#pragma once
// The control centre's one route, POST /control/v1, which server::router
// mounts where the program provided a SyncService (the cloud): its key seals
// the operators' authenticator secrets.

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server::control {

http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::control
