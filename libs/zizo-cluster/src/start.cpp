/*
 * Brings up the local PostgreSQL server and returns it with two connection pools, one for the
 * superuser and one for zizo_api. start_database runs the whole sequence: programs, setup, lock
 * files, server process, database, scripts and role password, then the zizo_api pool. The order
 * matters, since each step relies on what the earlier ones left on disk or in the server.
 * database_settings derives the paths from the options, so the steps agree on them without sharing
 * an object. The first error ends the start.
 */
#include "zizo/cluster/start.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/cluster/lock_files.hpp"
#include "zizo/cluster/pg_runtime.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zizo::cluster {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLog = "zizo_cluster";
constexpr std::string_view kDatabase = "zizo";

long long ms_since(Clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
}

server::db::PoolOptions pool_options(std::size_t max_connections) {
  return server::db::PoolOptions{.max_connections = max_connections, .log_target = std::string(kLog)};
}

std::expected<std::unique_ptr<pg_manager::Instance>, std::string> set_up(pg_manager::Settings settings) {
  auto instance = pg_manager::Instance::make(std::move(settings));
  if (!instance) return std::unexpected(instance.error());
  // The instance is handed out only after setup succeeded; on failure it is destroyed here and the
  // caller gets just the text.
  if (auto ready = (*instance)->setup(); !ready) return std::unexpected(ready.error());
  return std::move(*instance);
}

// Fetches the programs through a folder that only looks initialised, so the
// real database folder is not touched.
std::expected<void, std::string> fetch_programs(const ClusterOptions& options, const fs::path& base) {
  auto unpack_only = base / "unpack-only";
  std::error_code ec;
  fs::create_directories(unpack_only, ec);
  if (ec) return std::unexpected(unpack_only.string() + ": " + ec.message());
  if (auto written = platform::replace_file(unpack_only / "postgresql.conf", ""); !written)
    return std::unexpected(platform::error_text(written.error()));
  auto settings = database_settings(options.folder, options.port, options.db_key, options.release);
  // Only the data folder is swapped. installation_dir stays the real one, so the programs land
  // where the later setup looks for them.
  settings.data_dir = unpack_only;
  auto fetched = set_up(std::move(settings));
  fs::remove_all(unpack_only, ec);
  if (!fetched) return std::unexpected("PostgreSQL setup: " + fetched.error());
  return {};
}

// Setup, tried once more after removing a database folder that initdb left half-made.
std::expected<std::unique_ptr<pg_manager::Instance>, std::string> set_up_with_retry(const ClusterOptions& options) {
  auto settings = database_settings(options.folder, options.port, options.db_key, options.release);
  // Both paths are copied out first, because settings is moved into the first attempt; the second
  // attempt builds its settings anew.
  auto data = settings.data_dir;
  auto programs = settings.installation_dir;
  auto first = set_up(std::move(settings));
  if (first) return first;
  log::warn(kLog, "start: PostgreSQL setup failed once ({}); trying again", first.error());
  std::error_code ec;
  // Either file marks a folder that may hold records, and then it is kept. Only a folder with
  // neither is cleared, because initdb refuses a folder that is not empty.
  if (!fs::exists(data / "postgresql.conf", ec) && !fs::exists(data / "PG_VERSION", ec)) fs::remove_all(data, ec);
  pg_runtime::place_cpp_runtime(programs);
  auto second = set_up(database_settings(options.folder, options.port, options.db_key, options.release));
  if (!second) return std::unexpected("PostgreSQL setup: " + second.error());
  return second;
}

// The superuser's password file exists only while initdb runs. One found
// before setup was left by a start cut short during initdb (db_key in clear),
// and would stay for good, since later starts skip initdb.
void remove_password_files(const fs::path& password_file) {
  std::error_code ec;
  fs::remove(password_file, ec);
  // Matches the temporary files beside the password file by prefix: "pgpass.tmp-41" goes, while
  // "pgpass.old" stays.
  auto leftover = password_file.filename().string() + ".tmp-";
  for (fs::directory_iterator it(password_file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, since ec is the loop's condition and one file that cannot be removed
    // would otherwise end the sweep.
    std::error_code ignored;
    if (it->path().filename().string().starts_with(leftover)) fs::remove(it->path(), ignored);
  }
}

// Tries a TCP connection to the loopback address, the one database_settings gives the server. A
// failure of any kind, even to get a socket, counts as no answer.
bool something_listens(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the descriptor out of a program that another thread may launch meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

// Empties the clinic database of a PC that was disconnected from its clinic.
std::expected<void, std::string> consume_reset_request(pg_manager::Instance& server, const fs::path& marker) {
  std::error_code ec;
  if (!fs::exists(marker, ec)) return {};
  auto exists = server.database_exists(kDatabase);
  if (!exists) return std::unexpected(exists.error());
  // The database may be gone already if an earlier start ended between the drop and the removal of
  // the marker; the repeat then only removes the marker.
  if (*exists) {
    if (auto dropped = server.drop_database(kDatabase); !dropped)
      return std::unexpected("clearing the old clinic's records: " + dropped.error());
  }
  // The marker goes last. If the drop fails, it stays and the next start tries again instead of
  // opening the old records.
  fs::remove(marker, ec);
  log::warn(kLog, "start: this PC was disconnected; starting on an empty database");
  return {};
}

// The statement that gives zizo_api its password. It carries the SCRAM
// verifier rather than the password, so a server log never holds it.
std::expected<std::string, std::string> api_password_statement(server::db::Pool& admin, const std::string& password) {
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  char* verifier = PQencryptPasswordConn((*lease)->native(), password.c_str(), "zizo_api", "scram-sha-256");
  if (!verifier) return std::unexpected(std::string(PQerrorMessage((*lease)->native())));
  // A SCRAM verifier consists of base64 text, digits, "$", ":" and the method name, so it holds no
  // quote that would need escaping. libpq allocated it, hence PQfreemem once it is copied.
  std::string statement = "alter role zizo_api password '" + std::string(verifier) + "'";
  PQfreemem(verifier);
  return statement;
}

}  // namespace

// Lays out everything below one folder: for /srv/z the data is in /srv/z/postgres/data, the
// password file is /srv/z/postgres/pgpass and the programs are in /srv/z/postgres-bin. It touches
// no disk, so it can be called as often as needed.
pg_manager::Settings database_settings(const fs::path& folder, std::uint16_t port, std::string_view password,
                                       const std::optional<pg_manager::ReleaseArchive>& release) {
  auto base = folder / "postgres";
  return pg_manager::Settings{
      .installation_dir = folder / "postgres-bin",
      .data_dir = base / "data",
      .password_file = base / "pgpass",
      .host = "127.0.0.1",
      .port = port,
      .superuser = "postgres",
      .password = std::string(password),
      .release = release,
  };
}

// initdb writes PG_VERSION into the data folder. The path here must follow data_dir in
// database_settings.
bool database_initialised(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "postgres" / "data" / "PG_VERSION", ec);
}

// Derived from db_key on each call, not stored. prepare sets this password and start_database logs
// in with it, so both must go through this function.
std::string api_password(std::string_view db_key) { return api::hex_lower(db_key); }

std::expected<void, std::string> prepare(server::db::Pool& admin, const server::db::Scripts& scripts,
                                         std::string_view db_key) {
  // Scripts run first because "alter role" fails when zizo_api does not exist yet. The password is
  // set again on each start, so it follows the current db_key.
  if (auto migrated = server::db::migrate(admin, scripts); !migrated) return migrated;
  auto statement = api_password_statement(admin, api_password(db_key));
  if (!statement) return std::unexpected("zizo_api password: " + statement.error());
  return server::db::apply_at_start(admin, "zizo_api password", *statement);
}

std::expected<Database, std::string> start_database(const ClusterOptions& options) {
  auto base = options.folder / "postgres";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(base.string() + ": " + ec.message());
  auto began = Clock::now();

  auto settings = database_settings(options.folder, options.port, options.db_key, options.release);
  // Must come before any setup, since the password file that setup itself needs has the same name.
  remove_password_files(settings.password_file);
  if (!pg_runtime::database_program_present(settings.installation_dir)) {
    if (auto fetched = fetch_programs(options, base); !fetched) return std::unexpected(fetched.error());
  }
  // Setup can report success without leaving a program in reach of the search; zero folders ends
  // the start here with a clear message.
  if (pg_runtime::place_cpp_runtime(settings.installation_dir) == 0)
    return std::unexpected("PostgreSQL setup: the database program was not unpacked");

  auto server = set_up_with_retry(options);
  if (!server) return std::unexpected(server.error());
  auto& instance = **server;
  // Has to precede the start: PostgreSQL refuses to run when postmaster.pid names a live process,
  // and after a reboot that number may belong to an unrelated program.
  if (auto cleared = clear_stale_lock_files(settings.data_dir); !cleared)
    return std::unexpected("PostgreSQL cannot start: " + cleared.error());
  // What is left is a live server's of this folder (one a serve that ended
  // without stopping it left running): used as it is, if it answers here.
  if (instance.status() == pg_manager::Status::Started && !something_listens(settings.port)) {
    auto pid = lock_file_pid(settings.data_dir / "postmaster.pid");
    return std::unexpected(fmt::format(
        "PostgreSQL cannot start: a server of this data folder (process {}) still runs but does not answer on port {}",
        pid ? std::to_string(*pid) : std::string("unknown"), settings.port));
  }
  log::info(kLog, "start: database program checked in {} ms", ms_since(began));

  // A server that is already running and answered above is taken over as it is; starting a second
  // one on the same folder would fail.
  if (instance.status() != pg_manager::Status::Started) {
    if (auto started = instance.start(); !started)
      return std::unexpected("PostgreSQL did not start: " + started.error());
  }
  log::info(kLog, "start: database process up in {} ms", ms_since(began));

  // Needs a running server, and comes before the check below so that a dropped database is created
  // again in the same start. It also comes before this function opens its pools, as PostgreSQL
  // will not drop a database that has open sessions.
  if (options.reset_request) {
    if (auto reset = consume_reset_request(instance, *options.reset_request); !reset)
      return std::unexpected(reset.error());
  }
  auto exists = instance.database_exists(kDatabase);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    if (auto made = instance.create_database(kDatabase); !made) return std::unexpected(made.error());
  }

  auto admin = server::db::Pool::open(instance.connection_text(kDatabase), pool_options(4));
  if (!admin) return std::unexpected("database: " + admin.error().text());
  if (auto prepared = prepare(**admin, options.scripts, options.db_key); !prepared)
    return std::unexpected(prepared.error());
  log::info(kLog, "start: database prepared in {} ms", ms_since(began));

  // The second pool logs in as zizo_api with the password that prepare has just set, so it cannot
  // be opened earlier.
  auto api_conninfo =
      pg_manager::connection_text("127.0.0.1", settings.port, "zizo_api", api_password(options.db_key), kDatabase);
  auto api = server::db::Pool::open(api_conninfo, pool_options(10));
  if (!api) return std::unexpected("database (zizo_api): " + api.error().text());
  auto bin_dir = instance.bin_dir();
  return Database{
      .server = std::move(*server), .bin_dir = std::move(bin_dir), .admin = std::move(*admin), .api = std::move(*api)};
}

}  // namespace zizo::cluster
