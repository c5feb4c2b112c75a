#pragma once
// The browser interface embedded in the program (assets/): the page for "/" and
// for every path that names no file, the files themselves with long caching.

#include "zizo/server/http/message.hpp"
#include "zizo/server/http/router.hpp"

#include <optional>
#include <string_view>

namespace zizo::workstation::ui {

// The embedded interface file at `path` (no leading "/"; "\" counts as "/").
std::optional<std::string_view> find_embedded_file(std::string_view path);

// The answer for a request URI; never fails (404 when the build has no page).
server::http::Response serve_ui_file(std::string_view uri);

// Handlers that answer serve_ui_file for the request's whole URI.
server::http::Response get_asset(server::http::Request& request);
server::http::Response fallback(server::http::Request& request);

// GET /look.css, /fonts/{*file} and /ostrel-logo-system/{*file}.
void asset_routes(server::http::Router& router);

}  // namespace zizo::workstation::ui
