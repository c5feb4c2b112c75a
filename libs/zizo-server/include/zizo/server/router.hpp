#pragma once
// The server's routes: every interface it offers, with the 20 MiB body limit and
// the CORS layer on each. Built once at start and served unchanged.

#include "zizo/server/http/router.hpp"

namespace zizo::server {

// GET /health: "ok" without touching the database, so it answers as soon as the
// listener does.
http::Response health(http::Request& request);

// `cors` names the origins that may send credentials (the server's own public
// and site addresses, the redirect addresses and the portal's origin).
http::Router router(const http::CorsPolicy& cors);

}  // namespace zizo::server
