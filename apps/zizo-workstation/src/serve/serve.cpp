#include "zizo/workstation/serve/serve.hpp"

#include "zizo/cluster/database_watch.hpp"
#include "zizo/cluster/watch.hpp"
#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/export_spool.hpp"
#include "zizo/server/spawn.hpp"
#include "zizo/server/start/start.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/db/start.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/account_relay.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/serve/listeners.hpp"
#include "zizo/workstation/serve/mail_relay.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/loop.hpp"
#include "zizo/workstation/sync/not_taken.hpp"
#include "zizo/workstation/sync/role.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <openssl/ssl.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace zizo::workstation::serve {
namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using Outcome = std::expected<void, std::string>;

constexpr std::string_view kLog = "zizo_workstation::serve";
constexpr std::string_view kAlreadyRunning = "Ostrel is already running on this computer for the data folder ";

struct Secrets {
  std::string db_key;
  std::string signing_key;
};

// Steps before the database: the keys may be made only on a first start (and
// backup_key also while no backup exists), so a lost keychain never silently
// opens a different database.
std::expected<Secrets, std::string> read_secrets(const fs::path& data, bool first_start) {
  auto db_key = keychain::secret_or_create("db_key", first_start);
  if (!db_key) return std::unexpected(db_key.error());
  auto signing_key = keychain::secret_or_create("signing_key", first_start);
  if (!signing_key) return std::unexpected(signing_key.error());
  std::error_code ec;
  bool no_backups = !fs::exists(data / "backups", ec) && !ec;
  if (auto backup_key = keychain::secret_or_create("backup_key", first_start || no_backups); !backup_key)
    return std::unexpected(backup_key.error());
  return Secrets{std::move(*db_key), std::move(*signing_key)};
}

// What a stop asked for ends serve with: success, or the failure a task named.
Outcome stopped(const Shutdown& shutdown) {
  if (auto failure = shutdown.failure()) return std::unexpected(*failure);
  return {};
}

struct Running {
  server::Runtime& runtime;
  local_db::Database& database;
  bool first_start;
  std::shared_ptr<const AppState> state;
  std::shared_ptr<SyncStatus> sync_status;
  BackupSettings backup_settings;
  BackupLock backup_lock;
  std::shared_ptr<Shutdown> stopper;
  sync::RoleSignal::Reader role;
  Signal<bool>::Reader shutdown;
};

boost::asio::awaitable<Outcome> role_loop(Running& run) {
  auto& blocking = server::blocking_pool(run.runtime);
  while (true) {
    if (run.shutdown.read()) co_return Outcome{};
    // A new clinic key also comes here: the listeners restart on it. A PC
    // that stands by listens all the same, for its administrator's pages;
    // its desks and windows are told why it takes no desk work.
    auto role = run.role.read();
    if (role.standby && !role.not_taken) {
      log::info(kLog, "standing by: another workstation serves this clinic");
      role.not_taken = sync::standing_by();
    }
    auto certificates = co_await server::run_blocking(blocking, [&] { return prepare_certificates(run.first_start); });
    if (!certificates) co_return std::unexpected(certificates.error());
    // A stop asked meanwhile ends the start here, before "ready" is written.
    if (run.shutdown.read()) co_return Outcome{};
    // Named rather than a temporary inside co_await: g++ 12 destroys such
    // temporaries twice.
    ListenInputs inputs{
        .ca_pem = std::move(certificates->ca_pem),
        .cert_pem = std::move(certificates->cert_pem),
        .key_pem = std::move(certificates->key_pem),
        .admin_pool = run.database.admin,
        .state = run.state,
        .sync_status = run.sync_status,
        .backup_settings = run.backup_settings,
        .backup_lock = run.backup_lock,
        .stopper = run.stopper,
        .role = run.role,
        .shutdown = run.shutdown,
        .not_taken = std::move(role.not_taken),
    };
    auto served = co_await listen(run.runtime, std::move(inputs));
    if (!served) co_return served;
  }
}

using server::BackgroundTask;

// Every background task of the workstation's own that needs the running
// database and the shared state, in the order they start after the server's
// (start_server). (The interrupt watcher is not here: it runs from the first
// step, since a stop may come during start-up.)
std::vector<BackgroundTask> background_tasks(server::Runtime& runtime, const cluster::ServerProcess& database_server,
                                             const std::shared_ptr<const AppState>& state,
                                             const std::shared_ptr<Shutdown>& shutdown,
                                             const BackupSettings& backup_settings, const BackupLock& backup_lock,
                                             const std::shared_ptr<server::db::Pool>& admin,
                                             const std::shared_ptr<SyncStatus>& sync_status,
                                             sync::RoleSignal::Writer role) {
  std::vector<BackgroundTask> tasks;
  tasks.push_back({"database watch",
                   cluster::watch_database(database_server, state->health, shutdown, server::blocking_pool(runtime))});
  tasks.push_back(
      {"sync loop", sync::sync_loop(runtime, admin, sync_status, std::move(role), sync::SyncClock::real())});
  tasks.push_back({"backup loop", backup::backup_loop(server::slow_pool(runtime), backup_settings, backup_lock)});
  return tasks;
}

// Everything after the database is up; the caller releases the database.
boost::asio::awaitable<Outcome> serve_database(server::Runtime& runtime, const fs::path& data, bool first_start,
                                               const Secrets& secrets, local_db::Database& database,
                                               const std::shared_ptr<Shutdown>& shutdown) {
  auto database_server = cluster::running_server(database.server->settings().data_dir);
  if (!database_server) co_return std::unexpected("database: " + database_server.error());
  startup::set_start_stage(data, "server", "Starting the server");

  auto config = workstation_config(tls_port(), computer_name());
  auto paired_cloud = std::make_shared<const server::PairedCloud>(server::PairedCloud{config.cloud_url});
  // Named rather than a temporary inside co_await: g++ 12 destroys such
  // temporaries twice.
  server::ServerStart start{
      .signing_secret = secrets.signing_key,
      .config = std::move(config),
      .api_pool = database.api,
      .mailer = server::Mailer::relaying(mail_relay_hook(database.admin, runtime)),
      .mail_outbox = nullptr,
      .stations = std::make_shared<const server::Stations>(),
      .paired_cloud = std::move(paired_cloud),
      .accounts = account_relay(database.admin),
      .clinic_requests = nullptr,
      .releases = nullptr,
  };
  auto started = co_await server::start_server(runtime, std::move(start));
  if (!started) co_return std::unexpected(started.error());
  auto state = started->state;

  auto sync_status = std::make_shared<SyncStatus>();
  auto identity = co_await server::run_blocking(server::blocking_pool(runtime),
                                                [&] { return sync::check_database_identity(*database.admin); });
  if (!identity) co_return std::unexpected("database: " + identity.error());
  auto role = co_await server::run_blocking(server::blocking_pool(runtime),
                                            [&] { return sync::sync_state_get(*database.admin, "role"); });
  if (!role) co_return std::unexpected(role.error());
  auto not_taken =
      co_await server::run_blocking(server::blocking_pool(runtime), [&] { return sync::not_taken(*database.admin); });
  if (!not_taken) co_return std::unexpected(not_taken.error());
  if (shutdown->requested()) co_return stopped(*shutdown);
  sync::show_not_taken(sync_status->now, *not_taken);
  // The sync loop takes this writer for the life of the process.
  auto role_writer = sync::RoleSignal::make(sync::Role{
      .standby = *role == std::optional<std::string>("standby") || not_taken->has_value(),
      .not_taken = std::move(*not_taken),
  });
  auto role_reader = role_writer.reader();
  BackupSettings backup_settings{database.bin_dir, secrets.db_key, local_db::database_port()};

  auto io = server::io_context(runtime).get_executor();
  BackupLock backup_lock;
  auto tasks = std::move(started->tasks);
  for (auto& task : background_tasks(runtime, *database_server, state, shutdown, backup_settings, backup_lock,
                                     database.admin, sync_status, std::move(role_writer)))
    tasks.push_back(std::move(task));
  for (auto& task : tasks) server::spawn_logged(io, std::move(task.run), std::move(task.name));

  Running run{runtime,         database,    first_start, state,       sync_status,
              backup_settings, backup_lock, shutdown,    role_reader, shutdown->reader()};
  auto served = co_await role_loop(run);
  for (auto& step : started->at_stop) co_await server::run_blocking(server::blocking_pool(runtime), [&] { step(); });
  if (!served) co_return served;
  co_return stopped(*shutdown);
}

}  // namespace

std::string already_running(const fs::path& data_dir) {
  return std::string(kAlreadyRunning) + data_dir.string() + "; this second start changed nothing.";
}

bool is_already_running(std::string_view failure) { return failure.starts_with(kAlreadyRunning); }

boost::asio::awaitable<Outcome> serve(server::Runtime& runtime) {
  OPENSSL_init_ssl(0, nullptr);
  auto data = main::data_dir();
  if (!data) co_return std::unexpected(data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) co_return std::unexpected(data->string() + ": " + ec.message());
  // Held for the life of the process: a second serve would run every script
  // under this one and stop its database on the way out.
  auto lock_path = *data / "serve.lock";
  auto lock = platform::FileLock::try_lock(lock_path);
  if (!lock) co_return std::unexpected(lock_path.string() + ": " + platform::error_text(lock.error()));
  if (!*lock) co_return std::unexpected(already_running(*data));

  auto shutdown = std::make_shared<Shutdown>();
  server::spawn_logged(server::io_context(runtime).get_executor(),
                       watch_interrupt(server::io_context(runtime).get_executor(), shutdown), "interrupt watcher");
  startup::clear_start_status(*data);
  // Held the lock, nothing of a previous serve is in use any more.
  backup::remove_password_files(*data);
  server::desk::remove_left_export_spools();
  bool first_start = !fs::exists(*data / "postgres" / "data" / "PG_VERSION", ec);
  startup::set_start_stage(*data, "database", "Starting the database");

  auto secrets = read_secrets(*data, first_start);
  if (!secrets) co_return std::unexpected(secrets.error());
  if (shutdown->requested()) co_return Outcome{};
  if (!fs::exists(*data / "postgres-bin", ec)) {
    log::info(kLog, "first start: preparing the database program from this computer's PostgreSQL 15");
    startup::set_start_stage(*data, "database",
                             "Preparing the database program. The first start takes a little longer");
  }

  auto& blocking = server::blocking_pool(runtime);
  auto database = co_await server::run_blocking(blocking, [&] { return local_db::start_database(secrets->db_key); });
  if (!database) co_return std::unexpected(database.error());

  std::optional<local_db::Database> running(std::move(*database));
  Outcome outcome = Outcome{};
  if (!shutdown->requested())
    outcome = co_await serve_database(runtime, *data, first_start, *secrets, *running, shutdown);
  // From here the database goes down on purpose: the watch must not take it for lost.
  shutdown->request();
  // Releasing closes the pools, then stops the database with pg_ctl: not on an I/O thread.
  co_await server::run_blocking(blocking, [&] { running.reset(); });
  co_return outcome;
}

}  // namespace zizo::workstation::serve
