#pragma once
// The server's routes: every interface it offers, with the 20 MiB body limit and
// the CORS layer on each, and optionally a folder of browser-interface files.
// Built once at start and served unchanged.

#include "zizo/server/http/router.hpp"

#include <string>

namespace zizo::server {

struct RouterSettings {
  // The origins that may send credentials (the server's own public and site
  // addresses, the redirect addresses and the portal's origin).
  http::CorsPolicy cors;
  // A folder of browser-interface files to serve for paths no route takes;
  // empty: none (a workstation serves its embedded files itself).
  std::string web_dir;
};

// GET /health: "ok" without touching the database, so it answers as soon as the
// listener does.
http::Response health(http::Request& request);

http::Router router(const RouterSettings& settings);

}  // namespace zizo::server
