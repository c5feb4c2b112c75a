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
// lock session is busy with the build itself, so PostgreSQL sees no deadlock
// there: both copies would wait for good. Between two tries this session
// holds nothing. The wait is a step of the start (told on its health check
// and in its log), and a stop ends it at the next try. A lost connection is
// the caller's to try again (start_retry.hpp).
std::expected<void, server::db::DbError> take_start_lock(server::db::Connection& connection) {
  server::db::StartStep step("the start lock", server::db::StartWaitsFor::AnotherStart);
  std::chrono::milliseconds pause{50};
  for (;;) {
    auto taken = connection.query("select pg_catalog.pg_try_advisory_lock($1)", kMigrationLock);
    if (!taken) return std::unexpected(taken.error());
    if (taken->rows() == 1 && taken->row(0).boolean(0).value_or(false)) return {};
    if (server::db::stopped_waiting_at_start())
      return std::unexpected(server::db::DbError{"57014", "the program stops"});
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

// Where a start's steps run: one connection, which takes the start lock
// before it is handed out and holds it for as long as it lives. The lock
// lives on that session, and a database restart or a terminated session ends
// it, and the step under way with it, uncommitted; the step is tried again
// (start_retry.hpp) on a new connection, which waits its turn for the lock
// again before it runs anything. So no step of a start runs, or commits,
// without the lock, whatever ends a session, and at most one start changes
// the database at any moment. Reached directly (`session_url`), never
// through a pooler in transaction mode, which would hand the session's lock
// to whichever server connection took it.
std::expected<std::shared_ptr<server::db::Pool>, std::string> open_start_session(const OutsideDatabase& database) {
  const auto& url = database.session_url.value_or(database.url);
  auto options = server::db::PoolOptions{
      .max_connections = 1, .prepared_statements = 0, .log_target = std::string(kLog), .on_open = take_start_lock};
  auto session = server::db::retry_at_start("the start lock", [&] {
    server::db::StartStep step("the direct address", server::db::StartWaitsFor::Database);
    return server::db::Pool::open(url, options);
  });
  if (!session) return std::unexpected("the start lock: " + session.error().text());
  return std::move(*session);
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
  {
    // Copies started together migrate one after another. Closed when done:
    // the lock goes with its session.
    auto session = open_start_session(database);
    if (!session) return std::unexpected(session.error());
    if (auto prepared = prepare(**session, database.scripts, database.db_key); !prepared)
      return std::unexpected(prepared.error());
  }
  auto api_conninfo = with_login(database.url, "zizo_api", api_password(database.db_key));
  if (!api_conninfo) return std::unexpected(api_conninfo.error());
  auto api = open_pool("the database (zizo_api)", *api_conninfo, pool_options(database, 10));
  if (!api) return std::unexpected("database (zizo_api): " + api.error().text());
  return Database{.server = nullptr, .bin_dir = {}, .admin = std::move(admin), .api = std::move(*api)};
}

}  // namespace zizo::cluster
