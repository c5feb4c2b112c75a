#pragma once
// The cloud's sync routes, nested by server::router under /sync/v1 where the
// program provided a SyncService: pairing and unpairing a workstation, the
// clinic's lease, its certificate key and number-block reservations.

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server::sync::cloud {

http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::sync::cloud
