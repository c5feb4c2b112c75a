/*
 * Runs the workstation's two ports until its role changes or a shutdown is signalled: HTTPS for
 * the full application and plain HTTP for pairing. Starting goes in steps: announce the PC on the
 * network, load the certificate, build both routers, bind both ports, and only then report that it
 * is ready. A separate coroutine waits for the signals and shuts both servers down, while the main
 * one waits until both have closed. The two routers are built from the same desk state and share
 * its record of pairing attempts.
 */
#include "zizo/workstation/serve/listeners.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/spawn.hpp"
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

// The listener's own words after the system's reason ("cannot listen on
// 0.0.0.0:3000: Address already in use" gives "Address already in use").
std::string system_reason(std::string_view error) {
  auto colon = error.rfind(": ");
  return std::string(colon == std::string_view::npos ? error : error.substr(colon + 2));
}

// A new role, a new clinic key or a stop (or a signal whose writer is gone)
// ends serving, on both ports alike.
boost::asio::awaitable<void> stop_on_signal(sync::RoleSignal::Reader role, Signal<bool>::Reader shutdown,
                                            std::shared_ptr<http::Server> https,
                                            std::shared_ptr<http::Server> pairing) {
  // The operator resumes on whichever signal comes first and cancels the wait for the other.
  co_await (role.changed() || shutdown.changed());
  https->shutdown(kShutdownGrace);
  pairing->shutdown(kShutdownGrace);
}

// Built outside the coroutine: g++ 12 misjudges the frame of a coroutine that
// holds the setup state and warns of a mismatched delete.
http::Router https_application(server::Runtime& runtime, const ListenInputs& inputs,
                               const desks::DesksState& desk_state) {
  // `tries` is the same object the desk routes use, so attempts are counted in one place. The
  // pools are passed as plain pointers, so the runtime must outlive the routes.
  setup::SetupState setup_state{
      .admin = inputs.admin_pool,
      .cloud_url = inputs.state->config.cloud_url,
      .blocking = &server::blocking_pool(runtime),
      .slow = &server::slow_pool(runtime),
      .tries = desk_state.tries,
      .sync_status = inputs.sync_status,
      .backup_settings = inputs.backup_settings,
      .backup_lock = inputs.backup_lock,
      .stopper = inputs.stopper,
  };
  return https_routes(desk_state, std::move(setup_state), inputs.state);
}

}  // namespace

// The desk, setup and server routes are joined into one router, with the UI as the answer for
// paths none of them takes. desks::guard comes last, so it is given the router with every route
// and the fallback in place; a route merged after it would not have been there when it ran.
http::Router https_routes(const desks::DesksState& desk_state, setup::SetupState setup_state,
                          std::shared_ptr<const AppState> state) {
  http::Router routes = desks::routes(desk_state);
  routes.merge(setup::routes(std::move(setup_state)));
  routes.merge(server::router(std::move(state)));
  routes.fallback(ui::fallback, http::Mode::Inline);
  desks::guard(routes, desk_state);
  return routes;
}

// Completes with an error if the certificate or a port fails, and with success only after both
// servers have closed. `inputs` is taken by value, so the coroutine's frame holds it across every
// suspension.
boost::asio::awaitable<std::expected<void, std::string>> listen(server::Runtime& runtime, ListenInputs inputs) {
  // This variable hides the namespace alias of the same name, yet http:: below still finds the
  // namespace, since a lookup before :: passes over variables.
  const std::uint16_t http = http_port();
  const std::uint16_t tls = tls_port();
  // Announced by mDNS and answering discovery probes for the whole call,
  // unless the cloud takes nothing from this PC.
  std::unique_ptr<LanPresence> lan;
  if (!inputs.not_taken) {
    // Runs on the blocking pool because the constructor reads the clinic file, which would hold up
    // an I/O thread. The references the lambda captures stay valid, as this frame waits for it to
    // finish.
    lan = co_await server::run_blocking(server::blocking_pool(runtime), [&] {
      return std::make_unique<LanPresence>(runtime, inputs.admin_pool, inputs.state->config.computer_name.value_or(""),
                                           http, tls);
    });
  }

  // Loaded before either port is bound, so a bad certificate or key ends the call without a port
  // having been opened.
  auto tls_context = co_await server::run_blocking(
      server::blocking_pool(runtime), [&] { return http::TlsContext::from_pem(inputs.cert_pem, inputs.key_pem); });
  if (!tls_context) co_return std::unexpected("network certificate: " + tls_context.error());

  desks::DesksState desk_state{
      .admin = inputs.admin_pool,
      .ca_pem = std::make_shared<const std::string>(inputs.ca_pem),
      .tries = std::make_shared<desks::PairingAttempts>(),
      .tls_port = tls,
      .not_taken = inputs.not_taken ? std::make_shared<const sync::NotTaken>(*inputs.not_taken) : nullptr,
  };
  auto https_app = std::make_shared<const http::Router>(https_application(runtime, inputs, desk_state));
  auto pairing_app = std::make_shared<const http::Router>(desks::pairing_routes(desk_state, inputs.state->health));

  auto pairing = http::Server::listen(runtime, pairing_app, "0.0.0.0", http);
  if (!pairing) co_return std::unexpected(fmt::format("port {} is taken: {}", http, system_reason(pairing.error())));
  auto https = http::Server::listen(runtime, https_app, "0.0.0.0", tls, http::ServerOptions{.tls = *tls_context});
  if (!https) co_return std::unexpected(fmt::format("port {}: {}", tls, system_reason(https.error())));
  // Shared ownership, because both this coroutine and the one that waits for the signals use the
  // servers.
  std::shared_ptr<http::Server> https_server = std::move(*https);
  std::shared_ptr<http::Server> pairing_server = std::move(*pairing);

  // Spawned on its own because this coroutine goes on to wait for the servers to close, which the
  // spawned one brings about.
  server::spawn_logged(server::io_context(runtime).get_executor(),
                       stop_on_signal(inputs.role, inputs.shutdown, https_server, pairing_server), "stop on signal");
  if (inputs.not_taken)
    log::warn(kLog, "workstation on https port {}, pairing on port {}, refusing desk work: {}", tls, http,
              inputs.not_taken->sentence);
  else
    log::info(kLog, "workstation on https port {}, pairing on port {}", tls, http);
  // Reported only now, with both ports bound. Without a data directory the stage is not recorded,
  // and serving goes on.
  if (auto data = main::data_dir()) startup::set_start_stage(*data, "ready", "");

  // Waiting for both keeps `lan` alive in this frame, so the PC is announced until the second
  // server has closed.
  co_await https_server->closed();
  co_await pairing_server->closed();
  co_return std::expected<void, std::string>{};
}

}  // namespace zizo::workstation::serve
