#include "zizo/workstation/serve/serve.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/workstation/db/start.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/serve/listeners.hpp"
#include "zizo/workstation/serve/mail_relay.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>

#include <openssl/ssl.h>

#include <csignal>
#include <filesystem>
#include <optional>

namespace zizo::workstation::serve {
namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using Outcome = std::expected<void, std::string>;

constexpr std::string_view kLog = "zizo_workstation::serve";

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

struct Running {
  server::Runtime& runtime;
  local_db::Database& database;
  bool first_start;
  std::shared_ptr<const AppState> state;
  std::shared_ptr<SyncStatus> sync_status;
  BackupSettings backup_settings;
  Signal<bool>::Reader role;
  Signal<bool>::Reader shutdown;
};

boost::asio::awaitable<Outcome> role_loop(Running& run) {
  auto& blocking = server::blocking_pool(run.runtime);
  while (true) {
    if (run.shutdown.read()) co_return Outcome{};
    bool standby = run.role.read();
    if (standby) {
      log::info(kLog, "standing by: another workstation serves this clinic");
      co_await (run.role.changed() || run.shutdown.changed());
      continue;
    }
    auto certificates = co_await server::run_blocking(blocking, [&] { return prepare_certificates(run.first_start); });
    if (!certificates) co_return std::unexpected(certificates.error());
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
        .role = run.role,
        .shutdown = run.shutdown,
    };
    auto served = co_await listen(run.runtime, std::move(inputs));
    if (!served) co_return served;
  }
}

// Everything after the database is up; the caller releases the database.
boost::asio::awaitable<Outcome> serve_database(server::Runtime& runtime, const fs::path& data, bool first_start,
                                               const Secrets& secrets, local_db::Database& database) {
  startup::set_start_stage(data, "server", "Starting the server");
  // The gateway's schema catalogue is loaded here (on the API pool) once the
  // table gateway exists; AppState then carries it behind its read lock.

  auto state = std::make_shared<AppState>();
  state->signing_secret = secrets.signing_key;
  state->config = workstation_config(tls_port(), computer_name_from_environment());
  state->pool = database.api;
  // The realtime listener starts here with a clone of the state, once it exists.
  server::auth::set_mail_relay(mail_relay_hook(database.admin, runtime));

  auto sync_status = std::make_shared<SyncStatus>();
  auto role = co_await server::run_blocking(server::blocking_pool(runtime),
                                            [&] { return sync::sync_state_get(*database.admin, "role"); });
  if (!role) co_return std::unexpected(role.error());
  // The sync loop takes this writer for the life of the process once it
  // exists; until then it is held here, so the role never reads as lost.
  auto role_writer = Signal<bool>::make(*role == std::optional<std::string>("standby"));

  BackupSettings backup_settings{database.bin_dir, secrets.db_key, local_db::database_port()};
  // The backup loop starts here with its own copy of backup_settings.

  auto shutdown_writer = Signal<bool>::make(false);
  Running run{runtime,     database,        first_start,          state,
              sync_status, backup_settings, role_writer.reader(), shutdown_writer.reader()};
  boost::asio::co_spawn(server::io_context(runtime), watch_interrupt(std::move(shutdown_writer)),
                        [](std::exception_ptr failure) {
                          if (failure) log::error(kLog, "the interrupt watcher ended with an exception");
                        });
  co_return co_await role_loop(run);
}

}  // namespace

boost::asio::awaitable<void> watch_interrupt(Signal<bool>::Writer shutdown) {
  boost::asio::signal_set signals(co_await boost::asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (!ec) signals.add(SIGTERM, ec);
  if (!ec) co_await signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  shutdown.write(true);
}

boost::asio::awaitable<Outcome> serve(server::Runtime& runtime) {
  OPENSSL_init_ssl(0, nullptr);
  auto data = main::data_dir();
  if (!data) co_return std::unexpected(data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) co_return std::unexpected(data->string() + ": " + ec.message());
  bool first_start = !fs::exists(*data / "postgres" / "data" / "PG_VERSION", ec);
  startup::set_start_stage(*data, "database", "Starting the database");

  auto secrets = read_secrets(*data, first_start);
  if (!secrets) co_return std::unexpected(secrets.error());
  if (!fs::exists(*data / "postgres-bin", ec)) {
    log::info(kLog, "first start: fetching the database program (about 150 MB), this takes a few minutes");
    startup::set_start_stage(*data, "database",
                             "Preparing the database program. The first start downloads about 150 MB and can take "
                             "a few minutes");
  }

  auto& blocking = server::blocking_pool(runtime);
  auto database = co_await server::run_blocking(blocking, [&] { return local_db::start_database(secrets->db_key); });
  if (!database) co_return std::unexpected(database.error());

  std::optional<local_db::Database> running(std::move(*database));
  Outcome outcome = co_await serve_database(runtime, *data, first_start, *secrets, *running);
  // Releasing closes the pools, then stops the database with pg_ctl: not on an I/O thread.
  co_await server::run_blocking(blocking, [&] {
    running.reset();
    return 0;
  });
  co_return outcome;
}

}  // namespace zizo::workstation::serve
