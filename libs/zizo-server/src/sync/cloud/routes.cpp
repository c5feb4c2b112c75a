/*
 * Builds the router for the sync calls: each path is tied to one job, wrapped by the same SyncArea
 * taken from the state.
 */
#include "zizo/server/sync/cloud/routes.hpp"

#include "handlers.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/sync/cloud/area.hpp"

namespace zizo::server::sync::cloud {

http::Router routes(std::shared_ptr<const AppState> state) {
  const auto sync = SyncArea::of(*state);
  http::Router routes;
  routes.route("/pair", {"POST"}, sync.serve(pair_job(state->pool)));
  // Takes the pool besides the request's transaction, since unpair commits writes of its own: one
  // that must outlast a refusal, and an audit entry.
  routes.route("/unpair", {"POST"}, sync.serve(unpair_job(state->pool)));
  routes.route("/lease", {"POST"}, sync.serve(lease_job()));
  // Read while the router is built, so sync_service must be set by then.
  routes.route("/clinic-keys", {"POST"}, sync.serve(clinic_keys_job(state->sync_service->seal_key)));
  routes.route("/reserve", {"POST"}, sync.serve(reserve_job()));
  routes.route("/numbers", {"POST"}, sync.serve(numbers_job()));
  routes.route("/push", {"POST"}, sync.serve(push_job()));
  routes.route("/pull", {"GET"}, sync.serve(pull_job()));
  routes.route("/snapshot", {"GET"}, sync.serve(snapshot_job()));
  routes.route("/account", {"POST"}, sync.serve(account_job(state)));
  routes.route("/mail", {"POST"}, sync.serve(mail_job(state)));
  return routes;
}

}  // namespace zizo::server::sync::cloud
