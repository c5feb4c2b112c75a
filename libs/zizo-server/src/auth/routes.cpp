#include "zizo/server/auth/routes.hpp"

#include "handlers.hpp"
#include "zizo/server/edge/auth_endpoint.hpp"

namespace zizo::server::auth {
namespace {

// An auth handler with the service bound in, as the adapter takes it.
template <class Body, class Answer>
auto with_service(std::shared_ptr<const Service> service,
                  Reply<Answer> (*handler)(const Service&, db::Tx&, const Body&, const http::Request&)) {
  return [service = std::move(service), handler](db::Tx& tx, const Body& body, const http::Request& request) {
    return handler(*service, tx, body, request);
  };
}

}  // namespace

http::Router routes(std::shared_ptr<const AppState> state) {
  auto service = std::make_shared<const Service>(Service::of(*state));
  edge::EdgeContext edge{state->signing_secret, state->pool};
  auto open = [&](auto handler) {
    return edge::auth_endpoint(edge, edge::AuthGate::Anyone, with_service(service, handler));
  };

  http::Router routes;
  routes.route("/token", {"POST"}, open(issue_token));
  routes.route("/user", {"GET"}, open(get_user));
  routes.route("/user", {"PUT"}, open(update_user));
  routes.route("/logout", {"POST"}, open(logout));
  routes.route("/signup", {"POST"}, open(sign_up));
  routes.route("/otp", {"POST"}, open(send_sign_in));
  routes.route("/magiclink", {"POST"}, open(send_sign_in));
  routes.route("/verify", {"GET"}, open(verify_redirect));
  routes.route("/verify", {"POST"}, open(verify_code));
  routes.route("/recover", {"POST"}, open(recover_password));
  routes.route("/settings", {"GET"}, auth_settings, http::Mode::Inline);
  routes.route("/health", {"GET"}, auth_health, http::Mode::Inline);
  return routes;
}

}  // namespace zizo::server::auth
