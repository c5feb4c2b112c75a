/*
 * Builds two routers. One serves the pairing form, its post and the CA certificate; the other
 * serves the page assets, the certificate and a health answer, and hands whatever else arrives to
 * trust_page with the TLS port.
 */
#include "zizo/server/routes.hpp"
#include "zizo/workstation/desks/not_taken.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/serve/ui.hpp"

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;

// Captures a copy of ca_pem and no reference to state, because the handler outlives the argument
// it was made from.
http::Handler ca_certificate_handler(const DesksState& state) {
  return [pem = state.ca_pem](http::Request&) { return ca_certificate(*pem); };
}

}  // namespace

http::Router routes(DesksState state) {
  http::Router routes;
  routes.route("/workstation/desk", {"GET"}, [state](http::Request& request) { return desk_page(state, request); });
  routes.route("/workstation/desk", {"POST"}, [state](http::Request& request) { return pair_desk(state, request); });
  routes.route("/workstation/ca.crt", {"GET"}, ca_certificate_handler(state), http::Mode::Inline);
  return routes;
}

http::Router pairing_routes(DesksState state, std::shared_ptr<const server::Health> health) {
  http::Router routes;
  ui::asset_routes(routes);
  routes.route("/workstation/ca.crt", {"GET"}, ca_certificate_handler(state), http::Mode::Inline);
  // Decided once, when the router is built: a refusal that arises later does not switch this
  // route.
  if (state.not_taken)
    routes.route(
        "/health", {"GET"}, [refusal = state.not_taken](http::Request&) { return not_taken_health(*refusal); },
        http::Mode::Inline);
  else
    routes.route("/health", {"GET"}, server::health(std::move(health)), http::Mode::Inline);
  routes.fallback([tls_port = state.tls_port](http::Request& request) { return trust_page(request, tls_port); },
                  http::Mode::Inline);
  return routes;
}

}  // namespace zizo::workstation::desks
