#pragma once
// The gateway's routes: /rest/v1/{table}, /rest/v1/rpc/{name} and the stored files under
// /storage/v1/object.

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server::rest {

http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::rest
