#pragma once
// The gateway's two typed jobs on its road (rest::GatewayArea), each made in
// the file of its handler, so that the route table compiles neither:
// the function call's and the table request's. Each reads what the request
// says before its transaction and takes one catalogue for the whole request.

#include "zizo/server/caller.hpp"
#include "zizo/server/edge/job.hpp"
#include "zizo/server/http_error.hpp"

#include <memory>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::rest {

// /rest/v1/rpc/{name}: the function's arguments read first (rpc::call_arguments).
edge::Job<Caller, HttpError> function_job(std::shared_ptr<const AppState> state);

// /rest/v1/{table}: the query string, Prefer and Accept read first
// (read_table_call); POST and PATCH read their JSON body, every other method
// is answered without reading one, most of them with 405 once the table is known.
edge::Job<Caller, HttpError> table_job(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::rest
