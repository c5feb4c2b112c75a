#pragma once
// The network face of the serving PC: the HTTPS application (the workstation's
// own routes, the server's routes and the embedded interface) and the
// plain-HTTP pairing site, from start until the role or shutdown signal asks
// for a graceful stop.

#include "zizo/server/http/router.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/serve/shutdown.hpp"
#include "zizo/workstation/serve/signal.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/setup.hpp"
#include "zizo/workstation/sync/role.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::serve {

// Connections still open this long after a stop was asked for are closed.
inline constexpr std::chrono::seconds kShutdownGrace{10};

struct ListenInputs {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
  std::shared_ptr<server::db::Pool> admin_pool;
  std::shared_ptr<const AppState> state;
  std::shared_ptr<SyncStatus> sync_status;
  BackupSettings backup_settings;
  BackupLock backup_lock;
  std::shared_ptr<Shutdown> stopper;  // asked for an orderly stop once the PC is disconnected
  sync::RoleSignal::Reader role;      // any change ends serving: a new role or a new key
  Signal<bool>::Reader shutdown;
  // Set while this PC serves no desks (the cloud takes nothing from it, or
  // it stands by for the PC that serves, sync::standing_by): the desks' work
  // and /health are answered with its sentence, and nothing is announced on
  // the network, so that the clinic's desks find the PC that serves; the
  // administrator's pages (status, disconnect) answer as ever.
  std::optional<sync::NotTaken> not_taken;
};

// Serves until a graceful stop (success) or fails with "network certificate: ...",
// "port {http} is taken: ..." or "port {tls}: ...". Writes the start stage
// "ready" once the HTTPS port is bound.
boost::asio::awaitable<std::expected<void, std::string>> listen(server::Runtime& runtime, ListenInputs inputs);

// The HTTPS application: the desk pairing and setup routes, every route of the
// server and the embedded interface as fallback, all behind the desk guard.
server::http::Router https_routes(const desks::DesksState& desk_state, setup::SetupState setup_state,
                                  std::shared_ptr<const AppState> state);

}  // namespace zizo::workstation::serve
