#include "zizo/cloud/run.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/cloud/starting.hpp"
#include "zizo/cluster/database_watch.hpp"
#include "zizo/cluster/open.hpp"
#include "zizo/cluster/start.hpp"
#include "zizo/cluster/watch.hpp"
#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/control/password.hpp"
#include "zizo/server/desk/export_spool.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/seal.hpp"
#include "zizo/server/spawn.hpp"
#include "zizo/server/start/shutdown.hpp"
#include "zizo/server/start/start.hpp"
#include "zizo/server/updates/manifest.hpp"
#include "zizo/version.hpp"

#include <openssl/ssl.h>

#include <optional>
#include <utility>

namespace zizo::cloud {
namespace {

namespace fs = std::filesystem;
namespace http = server::http;
using Outcome = std::expected<void, std::string>;

constexpr std::string_view kLog = "zizo_cloud";

struct Opened {
  Secrets secrets;
  cluster::Database database;
  std::string listen_conninfo;  // empty: the API pool's
};

server::db::Scripts cloud_scripts(server::db::Scripts scripts) {
  // Number blocks are how a workstation numbers offline; the cloud numbers
  // from the clinics' own counters.
  scripts.workstation.reset();
  return scripts;
}

// The secrets and the database, in that order for an own cluster (its
// password is a secret), the other way round for an outside one (whether it
// holds records decides whether secrets may be made). Blocking.
std::expected<Opened, std::string> open(const Settings& settings) {
  auto scripts = server::db::embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  if (settings.database_url) {
    cluster::OutsideDatabase outside{.url = *settings.database_url,
                                     .db_key = {},
                                     .scripts = cloud_scripts(std::move(*scripts)),
                                     .prepared_statements = settings.prepared_statements,
                                     .session_url = settings.direct_database_url};
    auto admin = cluster::open_admin(outside);
    if (!admin) return std::unexpected("OSTREL_CLOUD_DATABASE_URL: " + admin.error());
    auto present = cluster::schema_present(**admin);
    if (!present) return std::unexpected("database: " + present.error());
    auto secrets = load_secrets(settings.secrets, !*present);
    if (!secrets) return std::unexpected(secrets.error());
    outside.db_key = secrets->db_key;
    auto database = cluster::open_database(outside, std::move(*admin));
    if (!database) return std::unexpected(database.error());
    std::string listen_conninfo;
    if (settings.direct_database_url) {
      auto login =
          cluster::with_login(*settings.direct_database_url, "zizo_api", cluster::api_password(secrets->db_key));
      if (!login) return std::unexpected("OSTREL_CLOUD_DIRECT_DATABASE_URL: " + login.error());
      listen_conninfo = std::move(*login);
    }
    return Opened{std::move(*secrets), std::move(*database), std::move(listen_conninfo)};
  }
  auto secrets = load_secrets(settings.secrets, !cluster::database_initialised(settings.data));
  if (!secrets) return std::unexpected(secrets.error());
  auto database = cluster::start_database(cluster::ClusterOptions{
      .folder = settings.data,
      .port = settings.db_port,
      .db_key = secrets->db_key,
      .scripts = cloud_scripts(std::move(*scripts)),
  });
  if (!database) return std::unexpected(database.error());
  return Opened{std::move(*secrets), std::move(*database), {}};
}

std::expected<std::shared_ptr<http::TlsContext>, std::string> tls_context(const Settings& settings) {
  if (!settings.tls_cert) return std::shared_ptr<http::TlsContext>{};
  auto cert = platform::read_file(*settings.tls_cert);
  if (!cert) return std::unexpected("OSTREL_CLOUD_TLS_CERT: " + platform::path_error(*settings.tls_cert, cert.error()));
  auto key = platform::read_file(*settings.tls_key);
  if (!key) return std::unexpected("OSTREL_CLOUD_TLS_KEY: " + platform::path_error(*settings.tls_key, key.error()));
  auto context = http::TlsContext::from_pem(*cert, *key);
  if (!context) return std::unexpected("OSTREL_CLOUD_TLS_CERT: " + context.error());
  return std::move(*context);
}

Outcome stopped(const server::Shutdown& shutdown) {
  if (auto failure = shutdown.failure()) return std::unexpected(*failure);
  return {};
}

// Behind a balancer, a stopping copy answers every request 503 for as long
// as the shipped balancer takes to find it stopping (deploy/haproxy.cfg: a
// check a second, then four a second, two failed), before it stops
// listening: a connection the balancer opens meanwhile is told to go
// elsewhere, not reset with its request.
constexpr std::chrono::seconds kLastRequestsBehindABalancer{2};

// Where the copy answers: the address, the port and the limits, TLS or not.
// Made where it is used rather than held across the coroutines: g++ 12
// misjudges the frame of one that holds it and warns of a mismatched delete.
Address address_of(const Settings& settings, std::shared_ptr<http::TlsContext> tls) {
  return Address{.host = settings.address,
                 .port = settings.port,
                 .options = http::ServerOptions{.tls = std::move(tls),
                                                .last_request_window = settings.trusted_proxies.empty()
                                                                           ? http::ServerOptions{}.last_request_window
                                                                           : kLastRequestsBehindABalancer,
                                                .max_connections = settings.max_connections,
                                                .max_connections_per_peer = settings.max_connections_per_address,
                                                .trusted_proxies = settings.trusted_proxies}};
}

// The secrets and the database, opened on the blocking pool while the copy
// says on its address what the start waits for, if anything.
boost::asio::awaitable<std::expected<Opened, std::string>> open_telling_waits(
    server::Runtime& runtime, const Settings& settings, std::shared_ptr<http::TlsContext> tls,
    std::shared_ptr<server::Shutdown> shutdown) {
  std::optional<std::expected<Opened, std::string>> opened;
  co_await start_telling_waits(
      runtime, address_of(settings, std::move(tls)), [&] { opened.emplace(open(settings)); }, std::move(shutdown));
  co_return std::move(*opened);
}

// Everything after the database is up; the caller releases the database.
boost::asio::awaitable<Outcome> serve_database(server::Runtime& runtime, const Settings& settings,
                                               std::shared_ptr<http::TlsContext> tls, Opened& opened,
                                               const std::shared_ptr<server::Shutdown>& shutdown) {
  auto& blocking = server::blocking_pool(runtime);
  auto seal_key = server::seal::key_from_hex(opened.secrets.seal_key);
  if (!seal_key) co_return std::unexpected(settings.secrets.string() + ": seal_key: " + seal_key.error());
  auto config = cloud_config(settings, opened.secrets);
  auto outbox = std::make_shared<server::auth::MailOutbox>();
  auto mailer = server::Mailer::sending(outbox, server::auth::MailSettings::of(config));
  // Named rather than a temporary inside co_await: g++ 12 destroys such
  // temporaries twice.
  server::ServerStart start{
      .signing_secret = opened.secrets.signing_key,
      .config = std::move(config),
      .api_pool = opened.database.api,
      .listen_conninfo = std::move(opened.listen_conninfo),
      .mailer = std::move(mailer),
      .mail_outbox = std::move(outbox),
      .stations = nullptr,
      .paired_cloud = nullptr,
      .accounts = nullptr,
      .clinic_requests = std::make_shared<server::ClinicRequestCounter>(),
      .releases = std::make_shared<server::updates::Releases>(),
      .sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::move(*seal_key)}),
  };
  auto started = co_await server::start_server(runtime, std::move(start));
  if (!started) co_return std::unexpected(started.error());
  auto tasks = std::move(started->tasks);
  if (opened.database.server) {
    auto database_server = cluster::running_server(opened.database.server->settings().data_dir);
    if (!database_server) co_return std::unexpected("database: " + database_server.error());
    tasks.push_back(
        {"database watch", cluster::watch_database(*database_server, started->state->health, shutdown, blocking)});
  }

  auto router = std::make_shared<const http::Router>(server::router(started->state));
  auto address = address_of(settings, std::move(tls));
  auto listening = http::Server::listen(runtime, router, address.host, address.port, address.options);
  if (!listening) co_return std::unexpected(listening.error());
  std::shared_ptr<http::Server> http_server = std::move(*listening);

  auto io = server::io_context(runtime).get_executor();
  for (auto& task : tasks) server::spawn_logged(io, std::move(task.run), std::move(task.name));
  log::info(kLog, "cloud {} on {}:{}, public address {}", zizo::kVersion, settings.address, http_server->port(),
            settings.public_url);

  auto stop = shutdown->reader();
  while (!shutdown->requested()) co_await stop.changed();
  http_server->shutdown(kShutdownGrace);
  co_await http_server->closed();
  for (auto& step : started->at_stop) co_await server::run_blocking(blocking, [&] { step(); });
  co_return stopped(*shutdown);
}

}  // namespace

server::ServerConfig cloud_config(const Settings& settings, const Secrets& secrets) {
  server::ServerConfig config;
  config.public_url = settings.public_url;
  config.site_url = settings.public_url;
  config.redirect_urls = {settings.public_url};
  config.mail_from = "no-reply@mail.ostrel.app";
  config.mail_from_name = "Ostrel";
  config.version = std::string(zizo::kVersion);
  config.brevo_key = secrets.brevo_key;
  if (const char* mail_api = std::getenv("OSTREL_MAIL_API_URL"); mail_api && *mail_api) config.mail_api_url = mail_api;
  config.cloud_url = settings.public_url;
  config.trusted_proxies = settings.trusted_proxies;
  config.realtime = settings.realtime;
  return config;
}

boost::asio::awaitable<Outcome> run(server::Runtime& runtime, const Settings& settings) {
  OPENSSL_init_ssl(0, nullptr);
  std::error_code ec;
  fs::create_directories(settings.data, ec);
  if (ec) co_return std::unexpected(settings.data.string() + ": " + ec.message());
  // Held for the life of the process: a second cloud on the folder would run
  // the cluster's scripts under this one and stop its database on the way out.
  auto lock_path = settings.data / "cloud.lock";
  auto lock = platform::FileLock::try_lock(lock_path);
  if (!lock) co_return std::unexpected(platform::path_error(lock_path, lock.error()));
  if (!*lock)
    co_return std::unexpected("a cloud already runs on the data folder " + settings.data.string() +
                              "; this second start changed nothing");

  // What a killed export left in the temporary folder (of any program of this user).
  server::desk::remove_left_export_spools();

  auto shutdown = std::make_shared<server::Shutdown>();
  auto io = server::io_context(runtime).get_executor();
  server::spawn_logged(io, server::watch_interrupt(io, shutdown), "interrupt watcher");

  auto& blocking = server::blocking_pool(runtime);
  auto tls = co_await server::run_blocking(blocking, [&] { return tls_context(settings); });
  if (!tls) co_return std::unexpected(tls.error());
  auto opened = co_await open_telling_waits(runtime, settings, *tls, shutdown);
  // A stop asked while the start waited ended the wait: the stop's outcome, not the wait's.
  if (!opened) {
    if (shutdown->requested()) co_return stopped(*shutdown);
    co_return std::unexpected(opened.error());
  }

  std::optional<Opened> running(std::move(*opened));
  Outcome outcome = Outcome{};
  if (!shutdown->requested()) outcome = co_await serve_database(runtime, settings, *tls, *running, shutdown);
  // From here the database goes down on purpose: the watch must not take it for lost.
  shutdown->request();
  // Releasing closes the pools, then stops an own cluster with pg_ctl: not on an I/O thread.
  co_await server::run_blocking(blocking, [&] { running.reset(); });
  co_return outcome;
}

std::expected<void, std::string> add_owner(const Settings& settings, std::string_view email, std::string_view name,
                                           std::string_view password) {
  const std::string key = api::unicode::to_lower(api::unicode::trim(email));
  const std::string_view shown = api::unicode::trim(name);
  if (key.find('@') == std::string::npos) return std::unexpected("the address needs an at sign");
  if (shown.empty()) return std::unexpected("the name is blank");
  if (!server::control::password_long_enough(password))
    return std::unexpected("the password needs at least 12 characters (read from standard input)");
  // Hashed before the database is opened: no connection waits on bcrypt.
  auto hash = server::control::hash_password(password);
  if (!hash) return std::unexpected("the password could not be hashed: " + hash.error());

  std::error_code ec;
  fs::create_directories(settings.data, ec);
  if (ec) return std::unexpected(settings.data.string() + ": " + ec.message());
  auto lock_path = settings.data / "cloud.lock";
  auto lock = platform::FileLock::try_lock(lock_path);
  if (!lock) return std::unexpected(platform::path_error(lock_path, lock.error()));
  if (!*lock) return std::unexpected("a cloud runs on the data folder " + settings.data.string() + "; stop it first");
  auto opened = open(settings);
  if (!opened) return std::unexpected(opened.error());
  auto tx = server::begin_control(*opened->database.api);
  if (!tx) return std::unexpected("database: " + tx.error().text());
  auto added = tx->query_and_commit(
      "insert into public.zizo_cc_staff (email, name, role, password_hash) values ($1, $2, 'owner', $3) "
      "on conflict (email) do nothing returning id",
      key, shown, *hash);
  if (!added) return std::unexpected("database: " + added.error().text());
  if (added->rows() == 0) return std::unexpected("an operator with the address " + key + " already exists");
  return {};
}

}  // namespace zizo::cloud
