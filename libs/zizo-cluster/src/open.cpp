#include "zizo/cluster/open.hpp"

#include "zizo/server/db/connection.hpp"
#include "zizo/server/db/start_retry.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace zizo::cluster {
namespace {

constexpr std::string_view kLog = "zizo_cluster";
// The session lock every cloud takes while it migrates a shared database.
constexpr std::int64_t kMigrationLock = 0x7a697a6f6d6967;  // "zizomig"

server::db::PoolOptions pool_options(const OutsideDatabase& database, std::size_t max_connections) {
  return server::db::PoolOptions{.max_connections = max_connections,
                                 .prepared_statements = database.prepared_statements ? std::size_t{256} : 0,
                                 .log_target = std::string(kLog)};
}

// The first connection to a database that another server runs, through a
// pooler or not: one that is not up yet, or restarting, is tried again as
// any failure of the moment at the start is. A try under way waits for the
// database: a pooler whose database is down holds it without an answer.
std::expected<std::shared_ptr<server::db::Pool>, server::db::DbError> open_pool(std::string_view label,
                                                                                const std::string& conninfo,
                                                                                server::db::PoolOptions options) {
  return server::db::retry_at_start(label, [&] {
    server::db::StartStep step(label, server::db::StartWaitsFor::Database);
    return server::db::Pool::open(conninfo, options);
  });
}

// The start lock, tried for again and again rather than waited for in one
// statement: a session that waits in a statement holds a snapshot all the
// while, and the copy that holds the lock may be building an index
// concurrently, which waits for every older snapshot to go. The holder's own
// lock session is idle, so PostgreSQL sees no deadlock: both copies would
// wait for good. Between two tries this session holds nothing. The wait is
// a step of the start (told on its health check and in its log), and a stop
// ends it at the next try.
std::expected<void, std::string> take_start_lock(server::db::Connection& connection) {
  server::db::StartStep step("the start lock", server::db::StartWaitsFor::AnotherStart);
  std::chrono::milliseconds pause{50};
  for (;;) {
    auto taken = connection.query("select pg_catalog.pg_try_advisory_lock($1)", kMigrationLock);
    if (!taken) return std::unexpected("the start lock: " + taken.error().text());
    if (taken->rows() == 1 && taken->row(0).boolean(0).value_or(false)) return {};
    if (server::db::stopped_waiting_at_start())
      return std::unexpected(std::string("the start lock: the program stops"));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace

std::expected<std::string, std::string> with_login(std::string_view url, std::string_view user,
                                                   std::string_view password) {
  char* failure = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(std::string(url).c_str(), &failure), &PQconninfoFree);
  if (!options) {
    std::string text = failure ? failure : "not a connection text";
    PQfreemem(failure);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected(text);
  }
  std::string conninfo;
  for (auto* option = options.get(); option->keyword; ++option) {
    std::string_view keyword = option->keyword;
    if (keyword == "user" || keyword == "password" || !option->val) continue;
    conninfo += pg_manager::conninfo_value(keyword, option->val) + " ";
  }
  conninfo += pg_manager::conninfo_value("user", user) + " " + pg_manager::conninfo_value("password", password);
  return conninfo;
}

std::expected<std::shared_ptr<server::db::Pool>, std::string> open_admin(const OutsideDatabase& database) {
  // Parsed first, so a malformed address is told as such rather than as a refused login.
  char* failure = nullptr;
  auto* parsed = PQconninfoParse(database.url.c_str(), &failure);
  if (!parsed) {
    std::string text = failure ? failure : "not a connection text";
    PQfreemem(failure);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected(text);
  }
  PQconninfoFree(parsed);
  auto admin = open_pool("the database's first connection", database.url, pool_options(database, 4));
  if (!admin) return std::unexpected(admin.error().text());
  return std::move(*admin);
}

std::expected<bool, std::string> schema_present(server::db::Pool& admin) {
  auto present = server::db::retry_at_start("the schema probe", [&]() -> std::expected<bool, server::db::DbError> {
    server::db::StartStep step("the schema probe", server::db::StartWaitsFor::Database);
    auto lease = admin.acquire();
    if (!lease) return std::unexpected(lease.error());
    auto result = (*lease)->query("select to_regclass('public.organizations') is not null");
    if (!result) return std::unexpected(result.error());
    return result->rows() == 1 && result->row(0).boolean(0).value_or(false);
  });
  if (!present) return std::unexpected(present.error().text());
  return *present;
}

std::expected<Database, std::string> open_database(const OutsideDatabase& database,
                                                   std::shared_ptr<server::db::Pool> admin) {
  if (database.session_url) {
    // Its own connection, closed when done: the lock goes with it whatever happens.
    auto lock = server::db::retry_at_start("the direct address", [&] {
      server::db::StartStep step("the direct address", server::db::StartWaitsFor::Database);
      return server::db::Connection::open(*database.session_url);
    });
    if (!lock) return std::unexpected("the direct address: " + lock.error().text());
    if (auto locked = take_start_lock(*lock); !locked) return std::unexpected(locked.error());
    auto prepared = prepare(*admin, database.scripts, database.db_key);
    if (!prepared) return std::unexpected(prepared.error());
  } else {
    // Copies started together migrate one after another: the lock is held
    // on a connection of its own while the steps run on the others.
    auto lock = admin->acquire();
    if (!lock) return std::unexpected(lock.error().text());
    if (auto locked = take_start_lock(**lock); !locked) return std::unexpected(locked.error());
    auto prepared = prepare(*admin, database.scripts, database.db_key);
    if (auto unlocked = (*lock)->query("select pg_advisory_unlock($1)", kMigrationLock); !unlocked) lock->discard();
    if (!prepared) return std::unexpected(prepared.error());
  }
  auto api_conninfo = with_login(database.url, "zizo_api", api_password(database.db_key));
  if (!api_conninfo) return std::unexpected(api_conninfo.error());
  auto api = open_pool("the database (zizo_api)", *api_conninfo, pool_options(database, 10));
  if (!api) return std::unexpected("database (zizo_api): " + api.error().text());
  return Database{.server = nullptr, .bin_dir = {}, .admin = std::move(admin), .api = std::move(*api)};
}

}  // namespace zizo::cluster
