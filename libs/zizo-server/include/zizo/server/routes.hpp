#pragma once
// The server's route table: every interface it offers, with the 20 MiB body
// limit and the CORS layer on each, and optionally a folder of
// browser-interface files. Built once at start from the shared state and
// served unchanged.

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>

namespace zizo::server {

// The origins that may send credentials: the server's own public and site
// addresses, the redirect addresses and the portal's origin (PORTAL_ORIGIN).
http::CorsPolicy cors_policy(const ServerConfig& config);

// GET /health: "ok" without touching the database, so it answers as soon as the
// listener does; 503 once the database server was found gone.
http::Handler health(std::shared_ptr<const Health> health);

// Every handler shares `state`. The configuration's web folder, when set, is
// served for paths no route takes (a workstation names none: it serves its
// embedded files itself).
http::Router router(std::shared_ptr<const AppState> state);

}  // namespace zizo::server
