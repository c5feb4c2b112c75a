#pragma once
// Browser-interface files from a folder: /assets/... as immutable files, every
// other unrouted path as index.html so the interface can route on the client.
// Added after the layers, so these answers carry neither CORS nor a body limit.

#include "zizo/server/http/router.hpp"

#include <filesystem>
#include <string_view>

namespace zizo::server {

void add_web_folder(http::Router& routes, const std::filesystem::path& folder);

}  // namespace zizo::server
