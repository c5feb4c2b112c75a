/*
 * Builds the portal's web app manifest for a request. The Host header alone decides between two
 * start addresses, and that one string becomes the manifest's id, scope and start_url, so the
 * installed app is identified, confined and opened by the same path.
 */
#include "manifest.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/ascii.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::portal {
namespace {

using api::json::Array;
using api::json::Object;

Object manifest_icon(std::string_view file, std::string_view sizes, std::string_view purpose) {
  return {{"purpose", purpose},
          {"sizes", sizes},
          {"src", fmt::format("/ostrel-logo-system/{}", file)},
          {"type", "image/png"}};
}

}  // namespace

std::string manifest_start_path(std::optional<std::string_view> host) {
  // A missing header, or one that fails the visible check, becomes an empty name and so falls to
  // "/portal/".
  std::string_view value = host && ascii::visible(*host) ? *host : std::string_view{};
  // The port is cut off and case is dropped: "PORTAL.x:8443" becomes "portal.x" and gives "/",
  // while "myportal.x" gives "/portal/". Without a colon, find gives npos and the whole value is
  // kept.
  auto name = ascii::lower(value.substr(0, value.find(':')));
  return name.size() >= 7 && name.starts_with("portal.") ? "/" : "/portal/";
}

std::string portal_manifest(std::string_view start_path) {
  Object manifest{
      {"background_color", "#f2efe8"},
      {"categories", Array{"health", "medical"}},
      {"description", "Your diagnostic results from every Ostrel clinic you visit, in one place."},
      {"display", "standalone"},
      {"icons",
       Array{manifest_icon("app-icon-192.png", "192x192", "any"), manifest_icon("app-icon-512.png", "512x512", "any"),
             manifest_icon("app-icon-maskable-192.png", "192x192", "maskable"),
             manifest_icon("app-icon-maskable-512.png", "512x512", "maskable")}},
      {"id", start_path},
      {"name", "Ostrel Patient Portal"},
      {"orientation", "portrait"},
      {"scope", start_path},
      {"short_name", "Ostrel Portal"},
      {"start_url", start_path},
      {"theme_color", "#f2efe8"},
  };
  return api::json::to_json(api::json::Value(std::move(manifest)));
}

http::Response manifest_response(const http::Request& request) {
  auto response = http::text_response(200, portal_manifest(manifest_start_path(request.headers.get("host"))),
                                      "application/manifest+json");
  response.headers.set("cache-control", "public, max-age=3600");
  return response;
}

}  // namespace zizo::server::desk::portal
