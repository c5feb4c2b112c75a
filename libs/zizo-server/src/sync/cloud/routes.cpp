#include "zizo/server/sync/cloud/routes.hpp"

#include "handlers.hpp"
#include "zizo/server/edge/sync_endpoint.hpp"

namespace zizo::server::sync::cloud {

http::Router routes(std::shared_ptr<const AppState> state) {
  edge::EdgeContext edge{state->signing_secret, state->pool, state->clinic_requests};
  auto pool = state->pool;
  auto service = state->sync_service;

  http::Router routes;
  routes.route("/pair", {"POST"},
               edge::sync_endpoint(edge, edge::SignedInGate{},
                                   [pool](db::Tx& tx, const Caller& administrator, const api::sync::PairRequest& body) {
                                     return pair(pool, tx, administrator, body);
                                   }));
  routes.route("/unpair", {"POST"},
               edge::sync_endpoint(edge, edge::WorkstationGate{},
                                   [pool](db::Tx& tx, const PairedWorkstation& workstation, const edge::NoBody& body) {
                                     return unpair(pool, tx, workstation, body);
                                   }));
  routes.route("/lease", {"POST"}, edge::sync_endpoint(edge, edge::WorkstationGate{}, lease));
  routes.route("/clinic-keys", {"POST"},
               edge::sync_endpoint(
                   edge, edge::WorkstationGate{},
                   [service](db::Tx& tx, const PairedWorkstation& workstation, const api::sync::ClinicKeys& body) {
                     return clinic_keys(service->seal_key, tx, workstation, body);
                   }));
  routes.route("/reserve", {"POST"}, edge::sync_endpoint(edge, edge::WorkstationGate{}, reserve));
  routes.route("/push", {"POST"}, edge::sync_endpoint(edge, edge::WorkstationGate{}, push));
  routes.route("/pull", {"GET"}, edge::sync_endpoint(edge, edge::WorkstationGate{}, pull));
  routes.route("/snapshot", {"GET"}, edge::sync_endpoint(edge, edge::WorkstationGate{}, snapshot));
  routes.route(
      "/account", {"POST"},
      edge::sync_endpoint(edge, edge::WorkstationGate{}, account,
                          [state](const PairedWorkstation& workstation, AccountRequest& request, const http::Request&) {
                            return prepare_account(*state, workstation, request);
                          }));
  routes.route(
      "/mail", {"POST"},
      edge::sync_endpoint(edge, edge::WorkstationGate{},
                          [state](db::Tx& tx, const PairedWorkstation& workstation, const api::sync::MailJob& job) {
                            return mail(*state, tx, workstation, job);
                          }));
  return routes;
}

}  // namespace zizo::server::sync::cloud
