/*
 * Builds the router of the control service: one path, answered on POST by a ControlArea over the
 * shared state.
 */
#include "zizo/server/control/routes.hpp"

#include "area.hpp"
#include "process.hpp"
#include "zizo/server/state.hpp"

namespace zizo::server::control {

http::Router routes(std::shared_ptr<const AppState> state) {
  http::Router routes;
  routes.route("/control/v1", {"POST"}, ControlArea(state).serve(call_job(state)));
  return routes;
}

}  // namespace zizo::server::control
