#include "zizo/server/desk/routes.hpp"

#include "portal/manifest.hpp"
#include "portal/wa/webhook.hpp"
#include "roads.hpp"

#include "zizo/server/edge/desk_endpoint.hpp"

namespace zizo::server::desk {
namespace {

edge::EdgeContext edge_of(const std::shared_ptr<const AppState>& state) {
  // Desk requests are counted where the program keeps a counter (the cloud).
  return edge::EdgeContext{state->signing_secret, state->pool, state->clinic_requests};
}

}  // namespace

http::Router routes(std::shared_ptr<const AppState> state) {
  http::Router routes;
  routes.route("/api/v1/query", {"POST"},
               edge::desk_endpoint(
                   edge_of(state),
                   [state](db::Tx& tx, const Caller& caller, const api::desk::Query& query) {
                     return run_query(*state, tx, caller, query);
                   },
                   [state](const api::desk::Query& query, const http::Request& request) {
                     return portal_query(*state, query, request);
                   }));
  routes.route("/api/v1/command", {"POST"},
               edge::desk_endpoint(
                   edge_of(state),
                   [state](db::Tx& tx, const Caller& caller, const CommandRequest& command) {
                     return run_command(*state, tx, caller, command);
                   },
                   [state](const CommandRequest& command, const http::Request& request) {
                     return portal_command(*state, command.body, request);
                   },
                   [state](const Caller& caller, CommandRequest& command, const http::Request&) {
                     return prepare_command(*state, caller, command);
                   }));
  routes.route("/api/portal/manifest", {"GET"}, portal::manifest_response, http::Mode::Inline);
  routes.merge(portal::wa::webhook_routes(state));
  return routes;
}

}  // namespace zizo::server::desk
