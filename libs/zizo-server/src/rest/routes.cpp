/*
 * Binds the REST and storage paths to their handlers; the typed jobs and the upload share one
 * gateway built from the state.
 */
#include "zizo/server/rest/routes.hpp"

#include "roads.hpp"
#include "zizo/server/rest/area.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/storage/storage.hpp"

namespace zizo::server::rest {

http::Router routes(std::shared_ptr<const AppState> state) {
  const auto gateway = GatewayArea::of(*state);
  http::Router routes;
  routes.route("/rest/v1/rpc/{name}", {"POST", "GET"}, gateway.serve(function_job(state)));
  routes.route("/rest/v1/{table}", {"*"}, gateway.serve(table_job(state)));
  routes.route("/storage/v1/object/{bucket}/{*path}", {"POST", "PUT"}, storage::upload_route(gateway));
  // This download is not served through the gateway; its handler holds just the pool, not the
  // whole state.
  routes.route("/storage/v1/object/public/{bucket}/{*path}", {"GET"},
               [pool = state->pool](http::Request& request) { return storage::download_public(*pool, request); });
  return routes;
}

}  // namespace zizo::server::rest
