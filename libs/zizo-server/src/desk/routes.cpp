/*
 * Builds the desk's router: queries and commands are POSTs served by the desk area's jobs, the
 * portal manifest is an inline GET outside that area, and the portal's webhook routes are merged
 * in last.
 */
#include "zizo/server/desk/routes.hpp"

#include "portal/manifest.hpp"
#include "portal/wa/webhook.hpp"
#include "roads.hpp"

#include "zizo/server/desk/area.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::desk {

http::Router routes(std::shared_ptr<const AppState> state) {
  const auto desk = DeskArea::of(*state);
  http::Router routes;
  routes.route("/api/v1/query", {"POST"}, desk.serve(query_job(state)));
  routes.route("/api/v1/command", {"POST"}, desk.serve(command_job(state)));
  routes.route("/api/portal/manifest", {"GET"}, portal::manifest_response, http::Mode::Inline);
  routes.merge(portal::wa::webhook_routes(state));
  return routes;
}

}  // namespace zizo::server::desk
