#pragma once
// The desk's two endpoints: POST /api/v1/query (a Query, answered by an Answer)
// and POST /api/v1/command (a Command, answered by a Reply), on the desk's
// road (desk/area.hpp), GET /api/portal/manifest, the patient portal's web app
// manifest, and GET and POST /api/whatsapp/webhook, the platform WhatsApp
// number's webhook that carries the portal's WhatsApp sign-in. server::router
// mounts them.

#include "zizo/server/http/router.hpp"

#include <memory>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::desk {

http::Router routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::desk
