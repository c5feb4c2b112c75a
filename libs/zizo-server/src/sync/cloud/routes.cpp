#include "zizo/server/sync/cloud/routes.hpp"

#include "handlers.hpp"
#include "zizo/api/sync/wire.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/sync/cloud/area.hpp"

namespace zizo::server::sync::cloud {

http::Router routes(std::shared_ptr<const AppState> state) {
  const auto sync = SyncArea::of(*state);
  auto pool = state->pool;
  auto service = state->sync_service;

  http::Router routes;
  routes.route("/pair", {"POST"},
               sync.serve(sync_job([pool](db::Tx& tx, const Caller& administrator, const api::sync::PairRequest& body) {
                 return pair(pool, tx, administrator, body);
               })));
  routes.route("/unpair", {"POST"},
               sync.serve(sync_job([pool](db::Tx& tx, const PairedWorkstation& workstation, const edge::NoBody& body) {
                 return unpair(pool, tx, workstation, body);
               })));
  routes.route("/lease", {"POST"}, sync.serve(sync_job(lease)));
  routes.route("/clinic-keys", {"POST"},
               sync.serve(sync_job(
                   [service](db::Tx& tx, const PairedWorkstation& workstation, const api::sync::ClinicKeys& body) {
                     return clinic_keys(service->seal_key, tx, workstation, body);
                   })));
  routes.route("/reserve", {"POST"}, sync.serve(sync_job(reserve)));
  routes.route("/push", {"POST"}, sync.serve(sync_job(push)));
  routes.route("/pull", {"GET"}, sync.serve(sync_job(pull)));
  routes.route("/snapshot", {"GET"}, sync.serve(sync_job(snapshot)));
  routes.route("/account", {"POST"},
               sync.serve(sync_job(
                   account, [state](const PairedWorkstation& workstation, AccountRequest& request,
                                    const http::Request&) { return prepare_account(*state, workstation, request); })));
  routes.route(
      "/mail", {"POST"},
      sync.serve(sync_job([state](db::Tx& tx, const PairedWorkstation& workstation, const api::sync::MailJob& job) {
        return mail(*state, tx, workstation, job);
      })));
  return routes;
}

}  // namespace zizo::server::sync::cloud
