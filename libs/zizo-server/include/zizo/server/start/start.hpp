#pragma once
// What every server program does once its database is up and migrated: the
// workstation's serve process and the cloud both call start_server, then
// spawn the tasks it returns beside their own (each with spawn_logged) and
// serve server::router over the state. What differs between the two programs
// comes in through ServerStart; nothing here asks which program runs it.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/state.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zizo::server {

// A task that runs for the life of the process, named for its log lines.
struct BackgroundTask {
  std::string name;
  asio::awaitable<void> run;
};

// What the program brings.
struct ServerStart {
  std::string signing_secret;
  ServerConfig config;
  std::shared_ptr<db::Pool> api_pool;  // logged in as zizo_api
  // The realtime listener's own address, as zizo_api; empty: the API pool's.
  std::string listen_conninfo;
  // What this program provides (AppState says what each is); none: not provided.
  std::shared_ptr<const Mailer> mailer;
  std::shared_ptr<auth::MailOutbox> mail_outbox;  // the threads a sending mailer posts on
  std::shared_ptr<const Stations> stations;
  std::shared_ptr<const PairedCloud> paired_cloud;
  std::shared_ptr<ClinicRequestCounter> clinic_requests;
  std::shared_ptr<const updates::Releases> releases;
  std::shared_ptr<const SyncService> sync_service;
};

struct StartedServer {
  std::shared_ptr<const AppState> state;
  // The server's own tasks, in the order they are to start.
  std::vector<BackgroundTask> tasks;
  // Blocking steps the program runs on the blocking pool once its server has
  // stopped answering and before its database goes: what its tasks hold in
  // memory and must not lose (the last request counts of a counting server).
  std::vector<std::function<void()>> at_stop;
};

// Builds the shared state; fails with one line (a catalogue that cannot be read).
asio::awaitable<std::expected<StartedServer, std::string>> start_server(Runtime& runtime, ServerStart start);

}  // namespace zizo::server
