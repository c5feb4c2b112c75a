#pragma once
// GET /api/portal/manifest: the web app manifest that lets patients add the
// portal to a phone's home screen. Fixed but for its start address, which
// follows the host the portal was reached on; no sign-in, no database.

#include "zizo/server/http/message.hpp"

#include <string>
#include <string_view>

namespace zizo::server::desk::portal {

// "/" on a host of the portal's own (its name starts with "portal."), else
// "/portal/". `host` is the Host header, none when absent.
std::string manifest_start_path(std::optional<std::string_view> host);

// The manifest as compact JSON, members in byte order of their names.
std::string portal_manifest(std::string_view start_path);

// 200 with content-type "application/manifest+json" and an hour's public cache.
http::Response manifest_response(const http::Request& request);

}  // namespace zizo::server::desk::portal
