/*
 * Assembles the server's full router from the route groups of its parts, all sharing one AppState.
 * The state decides what is served: a null releases or sync_service leaves the matching groups
 * out, so their paths are not registered. The body limit and CORS policy follow the groups, and
 * the web folder comes last.
 */
#include "zizo/server/routes.hpp"

#include "web_folder.hpp"
#include "zizo/server/auth/routes.hpp"
#include "zizo/server/control/routes.hpp"
#include "zizo/server/desk/routes.hpp"
#include "zizo/server/realtime/routes.hpp"
#include "zizo/server/rest/routes.hpp"
#include "zizo/server/sync/cloud/routes.hpp"
#include "zizo/server/updates/routes.hpp"

#include <cstdlib>

namespace zizo::server {

http::CorsPolicy cors_policy(const ServerConfig& config) {
  std::vector<std::string> origins{config.public_url, config.site_url};
  origins.insert(origins.end(), config.redirect_urls.begin(), config.redirect_urls.end());
  // An unset variable gives a null pointer and a blank one an empty string; neither may become an
  // origin.
  if (const char* portal = std::getenv("PORTAL_ORIGIN"); portal && *portal) origins.emplace_back(portal);
  return http::CorsPolicy::for_addresses(origins);
}

http::Handler health(std::shared_ptr<const Health> health) {
  return [health = std::move(health)](http::Request&) {
    // Asked anew on each request, so the answer moves between 200 and 503 as the shared Health
    // changes.
    if (!health->ok()) return http::text_response(503, "database unavailable", "text/plain; charset=utf-8");
    return http::text_response(200, "ok", "text/plain; charset=utf-8");
  };
}

http::Router router(std::shared_ptr<const AppState> state) {
  http::Router routes;
  routes.route("/health", {"GET"}, health(state->health), http::Mode::Inline);
  routes.nest("/auth/v1", auth::routes(state));
  routes.merge(desk::routes(state));
  routes.merge(rest::routes(state));
  // Workstations ask the cloud only: the route is where a program publishes releases.
  if (state->releases) routes.merge(updates::routes(state));
  routes.merge(realtime::routes(state));
  if (state->sync_service) routes.nest("/sync/v1", sync::cloud::routes(state));
  // The control centre runs where the clinics are served from: the cloud.
  if (state->sync_service) routes.merge(control::routes(state));
  routes.body_limit(http::kBodyLimit);
  routes.cors(cors_policy(state->config));
  if (state->config.web_dir && !state->config.web_dir->empty()) add_web_folder(routes, *state->config.web_dir);
  return routes;
}

}  // namespace zizo::server
