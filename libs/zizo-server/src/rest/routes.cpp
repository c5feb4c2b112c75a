#include "zizo/server/rest/routes.hpp"

#include "zizo/server/edge/gateway_endpoint.hpp"
#include "zizo/server/rest/rpc.hpp"
#include "zizo/server/rest/table.hpp"
#include "zizo/server/storage/storage.hpp"

namespace zizo::server::rest {

http::Router routes(std::shared_ptr<const AppState> state) {
  edge::EdgeContext edge{state->signing_secret, state->pool};
  http::Router routes;
  routes.route("/rest/v1/rpc/{name}", {"POST", "GET"},
               edge::gateway_endpoint(edge, [state](db::Tx& tx, const Caller& caller, const edge::NoBody& body,
                                                    const http::Request& request) {
                 // One catalogue for the whole request.
                 auto schema = schema_snapshot(*state);
                 return rpc::call_function(*schema, tx, caller, body, request);
               }));
  // POST and PATCH read their JSON body; every other method is answered
  // without reading one, most of them with 405 once the table is known.
  routes.route("/rest/v1/{table}", {"POST", "PATCH"},
               edge::gateway_endpoint(edge, [state](db::Tx& tx, const Caller& caller, const api::json::Value& body,
                                                    const http::Request& request) {
                 auto schema = schema_snapshot(*state);
                 return table(*schema, state->config.max_rows, tx, caller, &body, request);
               }));
  routes.route("/rest/v1/{table}", {"*"},
               edge::gateway_endpoint(
                   edge, [state](db::Tx& tx, const Caller& caller, const edge::NoBody&, const http::Request& request) {
                     auto schema = schema_snapshot(*state);
                     return table(*schema, state->config.max_rows, tx, caller, nullptr, request);
                   }));
  routes.route("/storage/v1/object/{bucket}/{*path}", {"POST", "PUT"}, storage::upload_route(edge));
  routes.route("/storage/v1/object/public/{bucket}/{*path}", {"GET"},
               [pool = state->pool](http::Request& request) { return storage::download_public(*pool, request); });
  return routes;
}

}  // namespace zizo::server::rest
