// Desk queries per second against PostgreSQL's own client: `wrk` posts
// {"query":"me"} to /api/v1/query over many keep-alive connections, through the
// server's own route table (the desk adapter, the token, begin_as, the read,
// the commit, the answer's JSON), and `pgbench` runs the same transaction (the
// caller's settings, the signed-in user read, the commit) on the same database
// with as many clients as the API pool has connections. The figure is their
// ratio in one run: what the HTTP edge and the dispatcher cost around the
// transaction. The database is migrated as a workstation's start-up migrates
// it, with one clinic whose administrator asks.
//
//   desk_me_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_support.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::env_unsigned;
using bench::median;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kRounds = 3;

// The signed-in user read, as the desk runs it, with the subject in place of $1.
constexpr std::string_view kMe =
    "select p.id::text as id, p.full_name, p.role, o.id::text as org_id, o.name as org_name, o.slug as org_slug "
    "from profiles p left join organizations o on o.id = p.organization_id where p.id = zizo_uuid('{}')";

std::expected<std::string, std::string> prepare(testing::PgCluster& cluster) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Pool::open(cluster.conninfo(*name), {.max_connections = 2});
  if (!admin) return std::unexpected(admin.error().message);
  if (auto migrated = server::db::migrate(**admin); !migrated) return std::unexpected(migrated.error());
  auto lease = (*admin)->acquire();
  if (!lease) return std::unexpected(lease.error().message);
  auto seeded = (*lease)->exec_script(
      fmt::format("insert into public.organizations (id, name, slug) values ('0190f0c2-7e4b-7000-8000-0000000000c1',"
                  " 'Ostrel Diagnostics', 'ostrel');"
                  "insert into auth.users (id, email) values ('{0}', 'admin@clinic.test');"
                  "insert into public.profiles (id, organization_id, role, full_name, email)"
                  " values ('{0}', '0190f0c2-7e4b-7000-8000-0000000000c1', 'admin', 'ngozi eze', 'admin@clinic.test');",
                  kUser));
  if (!seeded) return std::unexpected(seeded.error().message);
  return *name;
}

double wrk(std::uint16_t port, const std::string& token, int seconds, int connections) {
  bench::TempFile script("desk-me.lua", fmt::format("wrk.method = \"POST\"\n"
                                                    "wrk.body = '{{\"query\":\"me\"}}'\n"
                                                    "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                                    token));
  return bench::wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", port),
                    fmt::format("-s '{}'", script.path().string()), seconds, connections);
}

double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& claims, int seconds) {
  auto script = fmt::format(
      "begin;\n"
      "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{}', true), "
      "set_config('request.jwt.claim.sub', '{}', true), set_config('request.jwt.claim.role', 'authenticated', true), "
      "set_config('statement_timeout', '20s', true);\n"
      "{};\n"
      "commit;\n",
      claims, kUser, fmt::format(fmt::runtime(kMe), kUser));
  return bench::pgbench(cluster, database, "zizo_api", script, kPoolConnections, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = prepare(**cluster);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;

  auto state = std::make_shared<server::AppState>();
  state->signing_secret = std::string(kSecret);
  auto pool = server::db::Pool::open((*cluster)->conninfo(*database) + " user=zizo_api",
                                     server::db::PoolOptions{.max_connections = kPoolConnections});
  if (!pool) return std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str()), 1;
  state->pool = *pool;

  api::json::Value claims =
      api::json::Object{{"role", "authenticated"}, {"sub", kUser}, {"exp", server::tokens::unix_now() + 3600}};
  auto token = server::tokens::sign_jwt(kSecret, claims);

  server::Runtime runtime(
      server::RuntimeOptions{env_unsigned("BENCH_IO_THREADS"), env_unsigned("BENCH_BLOCKING_THREADS")});
  auto routes = std::make_shared<const server::http::Router>(server::router(state));
  auto listening = server::http::Server::listen(runtime, routes, "127.0.0.1", 0);
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;

  // The two take turns, and each keeps its median: on a machine busy with
  // other work the ratio then compares like with like.
  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(wrk((*listening)->port(), *token, seconds, connections));
    direct_runs.push_back(pgbench(**cluster, *database, api::json::to_json(claims), seconds));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/query {me}, http   %10.0f requests/s (API pool of %zu)\n", desk, kPoolConnections);
  std::printf("pgbench, same transaction       %10.0f transactions/s (%zu clients)\n", direct, kPoolConnections);
  std::printf("ratio desk me / pgbench         %10.2f\n", direct > 0 ? desk / direct : 0.0);
  return desk > 0 && direct > 0 ? 0 : 1;
}
