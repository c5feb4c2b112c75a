#include "zizo/server/rest/routes.hpp"

#include "zizo/server/rest/area.hpp"
#include "zizo/server/rest/rpc.hpp"
#include "zizo/server/rest/table.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/storage/storage.hpp"

namespace zizo::server::rest {
namespace {

// What a request reads before its transaction, as the gateway's road refuses it.
std::expected<api::json::Object, http::Response> read_rpc(const http::Request& request) {
  auto args = rpc::call_arguments(request);
  if (!args) return std::unexpected(args.error().into_response());
  return std::move(*args);
}

std::expected<TableCall, http::Response> read_table(const http::Request& request) {
  auto call = read_table_call(request);
  if (!call) return std::unexpected(call.error().into_response());
  return std::move(*call);
}

}  // namespace

http::Router routes(std::shared_ptr<const AppState> state) {
  const auto gateway = GatewayArea::of(*state);
  http::Router routes;
  routes.route(
      "/rest/v1/rpc/{name}", {"POST", "GET"},
      gateway.serve(gateway_job(
          [state](db::Tx& tx, const Caller& caller, const api::json::Object& args, const http::Request& request) {
            // One catalogue for the whole request.
            auto schema = schema_snapshot(*state);
            return rpc::call_function(*schema, tx, caller, args, request);
          },
          read_rpc)));
  // POST and PATCH read their JSON body; every other method is answered
  // without reading one, most of them with 405 once the table is known.
  routes.route("/rest/v1/{table}", {"*"},
               gateway.serve(gateway_job(
                   [state](db::Tx& tx, const Caller& caller, const TableCall& call, const http::Request& request) {
                     auto schema = schema_snapshot(*state);
                     return table(*schema, state->config.max_rows, tx, caller, call, request);
                   },
                   read_table)));
  routes.route("/storage/v1/object/{bucket}/{*path}", {"POST", "PUT"}, storage::upload_route(gateway));
  routes.route("/storage/v1/object/public/{bucket}/{*path}", {"GET"},
               [pool = state->pool](http::Request& request) { return storage::download_public(*pool, request); });
  return routes;
}

}  // namespace zizo::server::rest
