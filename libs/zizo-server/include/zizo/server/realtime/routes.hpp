#pragma once
// GET /api/v1/changes (the desks' change feed) and GET /realtime/v1/websocket
// (the channel protocol), both websockets whose token comes inside the
// connection.

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server::realtime {

http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::realtime
