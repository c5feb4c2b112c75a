#include "zizo/workstation/serve/listeners.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/spawn.hpp"
#include "zizo/workstation/page.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/serve/lan_presence.hpp"
#include "zizo/workstation/serve/ui.hpp"
#include "zizo/workstation/startup.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace zizo::workstation::serve {
namespace {

namespace http = server::http;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kLog = "zizo_workstation::serve";

http::Handler ca_crt_handler(std::string ca_pem) {
  return [pem = std::make_shared<const std::string>(std::move(ca_pem))](http::Request&) { return ca_crt_answer(*pem); };
}

// The listener's own words after the system's reason ("cannot listen on
// 0.0.0.0:3000: Address already in use" gives "Address already in use").
std::string system_reason(std::string_view error) {
  auto colon = error.rfind(": ");
  return std::string(colon == std::string_view::npos ? error : error.substr(colon + 2));
}

// A new role or a stop (or a signal whose writer is gone) ends serving, on
// both ports alike.
boost::asio::awaitable<void> stop_on_signal(Signal<bool>::Reader role, Signal<bool>::Reader shutdown,
                                            std::shared_ptr<http::Server> https,
                                            std::shared_ptr<http::Server> pairing) {
  co_await (role.changed() || shutdown.changed());
  https->shutdown(kShutdownGrace);
  pairing->shutdown(kShutdownGrace);
}

}  // namespace

http::Response ca_crt_answer(std::string_view ca_pem) {
  http::Response response = http::text_response(200, std::string(ca_pem), "application/x-x509-ca-cert");
  response.headers.set("content-disposition", "attachment; filename=ostrel-workstation.crt");
  return response;
}

std::string pairing_help_page(std::string_view https_address) {
  std::string steps =
      "<ol class=loginLogin_sub><li><a href='/workstation/ca.crt'>Download the workstation certificate</a>.</li>"
      "<li>Install it for the current user into the trusted root certification authorities.</li>"
      "<li>Reopen the browser.</li></ol>";
  return page::document("Pair this desk",
                        "<div class=loginLogin_form>" +
                            page::heading("Pair this desk",
                                          "Three steps, once per desk, so the browser trusts this clinic's "
                                          "workstation.") +
                            steps + page::link_button(https_address, "Go on") + "</div>");
}

http::Router https_routes(std::shared_ptr<const AppState> state, std::string ca_pem) {
  http::Router routes;
  routes.route("/workstation/ca.crt", {"GET"}, ca_crt_handler(std::move(ca_pem)), http::Mode::Inline);
  // The desk pairing and setup routes (/workstation/desk, /workstation/setup,
  // /workstation/status, ...) join here, and the desk guard wraps the whole
  // application once desk pairing exists.
  routes.merge(server::router(std::move(state)));
  routes.fallback(ui::fallback, http::Mode::Inline);
  return routes;
}

http::Router pairing_routes(std::string ca_pem, std::string https_address,
                            std::shared_ptr<const server::Health> health) {
  http::Router routes;
  ui::asset_routes(routes);
  routes.route("/workstation/ca.crt", {"GET"}, ca_crt_handler(std::move(ca_pem)), http::Mode::Inline);
  routes.route("/health", {"GET"}, server::health(std::move(health)), http::Mode::Inline);
  auto page = std::make_shared<const std::string>(pairing_help_page(https_address));
  routes.fallback([page](http::Request&) { return http::text_response(200, *page, "text/html; charset=utf-8"); },
                  http::Mode::Inline);
  return routes;
}

boost::asio::awaitable<std::expected<void, std::string>> listen(server::Runtime& runtime, ListenInputs inputs) {
  const std::uint16_t http = http_port();
  const std::uint16_t tls = tls_port();
  // Announced by mDNS and answering discovery probes for the whole call.
  auto lan = co_await server::run_blocking(server::blocking_pool(runtime), [&] {
    return std::make_unique<LanPresence>(runtime, inputs.admin_pool, inputs.state->config.computer_name.value_or(""),
                                         http, tls);
  });

  auto tls_context = co_await server::run_blocking(
      server::blocking_pool(runtime), [&] { return http::TlsContext::from_pem(inputs.cert_pem, inputs.key_pem); });
  if (!tls_context) co_return std::unexpected("network certificate: " + tls_context.error());

  auto https_app = std::make_shared<const http::Router>(https_routes(inputs.state, inputs.ca_pem));
  auto pairing_app = std::make_shared<const http::Router>(
      pairing_routes(inputs.ca_pem, inputs.state->config.public_url, inputs.state->health));

  auto pairing = http::Server::listen(runtime, pairing_app, "0.0.0.0", http);
  if (!pairing) co_return std::unexpected(fmt::format("port {} is taken: {}", http, system_reason(pairing.error())));
  auto https = http::Server::listen(runtime, https_app, "0.0.0.0", tls, http::ServerOptions{.tls = *tls_context});
  if (!https) co_return std::unexpected(fmt::format("port {}: {}", tls, system_reason(https.error())));
  std::shared_ptr<http::Server> https_server = std::move(*https);
  std::shared_ptr<http::Server> pairing_server = std::move(*pairing);

  server::spawn_logged(server::io_context(runtime).get_executor(),
                       stop_on_signal(inputs.role, inputs.shutdown, https_server, pairing_server), "stop on signal");
  log::info(kLog, "workstation on https port {}, pairing on port {}", tls, http);
  if (auto data = main::data_dir()) startup::set_start_stage(*data, "ready", "");

  co_await https_server->closed();
  co_await pairing_server->closed();
  co_return std::expected<void, std::string>{};
}

}  // namespace zizo::workstation::serve
