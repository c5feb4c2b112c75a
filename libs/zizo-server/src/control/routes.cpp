#include "zizo/server/control/routes.hpp"

#include "../edge/control_endpoint.hpp"
#include "process.hpp"
#include "session.hpp"
#include "zizo/server/caller.hpp"

#include <variant>

namespace zizo::server::control {

http::Router routes(std::shared_ptr<const AppState> state) {
  namespace call = api::control::call;
  // The sign-in steps need no session: they are answered before one is asked for.
  auto sign_in_steps = [state](const Request& body,
                               const http::Request& http) -> std::optional<std::expected<Reply, ApiError>> {
    const api::control::Call& request = body.body;
    SignInKeys keys{state->sync_service->seal_key};
    if (const auto* step = std::get_if<call::SignIn>(&request))
      return sign_in(*state, keys, step->email, step->password, edge::control_client_address(*state, http));
    if (const auto* step = std::get_if<call::Confirm>(&request))
      return confirm(*state, keys, step->code, bearer_token(http.headers).value_or(""),
                     edge::control_client_address(*state, http));
    return std::nullopt;
  };
  auto handler = [state](db::Tx& tx, const ControlCaller& caller, const Request& request) {
    return process_call(*state, tx, caller, request.body, request.ready);
  };
  http::Router routes;
  routes.route("/control/v1", {"POST"}, edge::control_endpoint(state, handler, sign_in_steps));
  return routes;
}

}  // namespace zizo::server::control
