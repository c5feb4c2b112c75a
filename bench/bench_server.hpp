#pragma once
// What the benchmarks that drive the server's own route table share: a
// database migrated as a workstation's start-up migrates it and seeded by the
// superuser, the server on loopback over an API pool of `zizo_api` as large as
// the workstation's, a desk user's token, and the caller's settings as
// begin_as makes them, for pgbench's side of the comparison.
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_support.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/schema/load.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zizo::bench {

inline constexpr std::string_view kBenchSecret = "bench-signing-secret";
inline constexpr std::size_t kApiPoolConnections = 10;  // the workstation's API pool

struct BenchDatabase {
  std::string name;
  std::shared_ptr<server::db::Pool> admin;  // the superuser's, two connections
};

// Creates the database "bench", migrates it and runs `seed` on it as the
// superuser when it is not empty.
inline std::expected<BenchDatabase, std::string> migrated_database(testing::PgCluster& cluster,
                                                                   std::string_view seed = {}) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Pool::open(cluster.conninfo(*name), {.max_connections = 2});
  if (!admin) return std::unexpected(admin.error().message);
  if (auto migrated = server::db::migrate(**admin); !migrated) return std::unexpected("migrate: " + migrated.error());
  if (!seed.empty()) {
    auto lease = (*admin)->acquire();
    if (!lease) return std::unexpected(lease.error().message);
    if (auto seeded = (*lease)->exec_script(seed); !seeded) return std::unexpected("seed: " + seeded.error().message);
  }
  return BenchDatabase{std::move(*name), std::move(*admin)};
}

// The server's own route table on a loopback port, signing with kBenchSecret.
// The listener goes before the runtime it runs on.
struct BenchServer {
  std::shared_ptr<server::AppState> state = std::make_shared<server::AppState>();
  server::Runtime runtime{
      server::RuntimeOptions{env_unsigned("BENCH_IO_THREADS"), env_unsigned("BENCH_BLOCKING_THREADS")}};
  std::unique_ptr<testing::LoopbackServer> listening;

  std::uint16_t port() const { return listening->port(); }
};

// `provide` puts into the state what the program stands for provides (the
// cloud's sync service, say) before the route table is built from it.
inline std::expected<std::unique_ptr<BenchServer>, std::string> serve_database(
    testing::PgCluster& cluster, const std::string& database,
    const std::function<void(server::AppState&)>& provide = {}) {
  auto served = std::make_unique<BenchServer>();
  served->state->signing_secret = std::string(kBenchSecret);
  auto pool = server::db::Pool::open(cluster.conninfo(database) + " user=zizo_api",
                                     server::db::PoolOptions{.max_connections = kApiPoolConnections});
  if (!pool) return std::unexpected("pool: " + pool.error().message);
  served->state->pool = *pool;
  // What start_server gives every program's state: the runtime its coroutine
  // routes await, and the gateway's catalogue.
  served->state->runtime = &served->runtime;
  auto schema = server::schema::load_schema(**pool);
  if (!schema) return std::unexpected("schema catalogue: " + schema.error());
  served->state->schema->replace(std::move(*schema));
  if (provide) provide(*served->state);
  try {
    served->listening = std::make_unique<testing::LoopbackServer>(served->runtime, server::router(served->state));
  } catch (const std::runtime_error& failed) {
    return std::unexpected(std::string(failed.what()));
  }
  return served;
}

// A signed-in desk user's claims, good for an hour.
inline api::json::Value desk_claims(std::string_view user) {
  return api::json::Object{{"role", "authenticated"}, {"sub", user}, {"exp", server::tokens::unix_now() + 3600}};
}

inline std::string desk_token(const api::json::Value& claims) {
  return *server::tokens::sign_jwt(kBenchSecret, claims);
}

// The statement with which begin_as opens a desk user's transaction, for a
// pgbench script.
inline std::string caller_settings(const api::json::Value& claims, std::string_view user) {
  return fmt::format(
      "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{}', true), "
      "set_config('request.jwt.claim.sub', '{}', true), set_config('request.jwt.claim.role', 'authenticated', true), "
      "set_config('statement_timeout', '20s', true);",
      api::json::to_json(claims), user);
}

}  // namespace zizo::bench
