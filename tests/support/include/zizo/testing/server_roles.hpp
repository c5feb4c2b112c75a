#pragma once
// What each program's main puts into the server's state, for the fixtures
// that stand in for one program or the other. A workstation relays its mail
// (through `relay`; none: each mail is dropped with a warning), remembers
// desks and is paired with the cloud of `config.cloud_url`; the cloud sends
// its mail itself with the configured key, counts requests per clinic,
// publishes releases and serves the sync routes (with a fixed seal key).

#include "zizo/server/auth/mail.hpp"
#include "zizo/server/mailer.hpp"
#include "zizo/server/state.hpp"
#include "zizo/server/updates/manifest.hpp"

#include <memory>

namespace zizo::testing {

inline void provide_workstation(server::AppState& state, server::Mailer::Relay relay = {}) {
  state.mailer = server::Mailer::relaying(std::move(relay));
  state.stations = std::make_shared<const server::Stations>();
  state.paired_cloud = std::make_shared<const server::PairedCloud>(server::PairedCloud{state.config.cloud_url});
  state.clinic_requests = nullptr;
  state.releases = nullptr;
  state.sync_service = nullptr;
}

inline void provide_cloud(server::AppState& state) {
  state.mailer = server::Mailer::sending(state.mail_outbox, server::auth::MailSettings::of(state.config));
  state.stations = nullptr;
  state.paired_cloud = nullptr;
  state.clinic_requests = std::make_shared<server::ClinicRequestCounter>();
  state.releases = std::make_shared<const server::updates::Releases>();
  state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
}

// The program a fixture stands in for.
enum class Program { Workstation, Cloud };

inline void provide(server::AppState& state, Program program, server::Mailer::Relay relay = {}) {
  if (program == Program::Workstation)
    provide_workstation(state, std::move(relay));
  else
    provide_cloud(state);
}

}  // namespace zizo::testing
