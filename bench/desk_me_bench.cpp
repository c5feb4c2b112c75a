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

#include "bench_tools.hpp"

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
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
namespace fs = std::filesystem;
using bench::env_unsigned;
using bench::median;
using bench::number_after;
using bench::run;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kRounds = 3;

// The signed-in user read, as the desk runs it, with the subject in place of $1.
constexpr std::string_view kMe =
    "select p.id::text as id, p.full_name, p.role, o.id::text as org_id, o.name as org_name, o.slug as org_slug "
    "from profiles p left join organizations o on o.id = p.organization_id where p.id = zizo_uuid('{}')";

// A file that lives as long as the run.
struct TempFile {
  fs::path path;
  TempFile(std::string_view name, const std::string& text)
      : path(fs::temp_directory_path() / fmt::format("zizo-{}-{}", ::getpid(), name)) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  ~TempFile() { fs::remove(path); }
};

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
  TempFile script("desk-me.lua", fmt::format("wrk.method = \"POST\"\n"
                                             "wrk.body = '{{\"query\":\"me\"}}'\n"
                                             "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                             token));
  auto threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  auto out = run(fmt::format("wrk -t{} -c{} -d{}s -s '{}' 'http://127.0.0.1:{}/api/v1/query' 2>&1", threads,
                             connections, seconds, script.path.string(), port));
  auto errors = number_after(out, R"(Non-2xx or 3xx responses: (\d+))");
  if (errors > 0) std::fprintf(stderr, "wrk: %.0f failed answers\n", errors);
  auto rate = number_after(out, R"(Requests/sec:\s+([0-9.]+))");
  if (rate == 0) std::fprintf(stderr, "wrk: %s\n", out.c_str());
  return rate;
}

double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& claims, int seconds) {
  TempFile script("desk-me.sql",
                  fmt::format("begin;\n"
                              "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', "
                              "'{}', true), set_config('request.jwt.claim.sub', '{}', true), "
                              "set_config('request.jwt.claim.role', 'authenticated', true), "
                              "set_config('statement_timeout', '20s', true);\n"
                              "{};\n"
                              "commit;\n",
                              claims, kUser, fmt::format(fmt::runtime(kMe), kUser)));
  auto out = run(fmt::format("'{}' -n -M extended -c {} -j {} -T {} -f '{}' -h 127.0.0.1 -p {} -U zizo_api '{}' 2>&1",
                             (cluster.bin_dir() / "pgbench").string(), kPoolConnections, kPoolConnections / 2, seconds,
                             script.path.string(), cluster.port(), database));
  auto tps = number_after(out, R"(tps = ([0-9.]+) \(without initial connection time\))");
  if (tps == 0) std::fprintf(stderr, "pgbench: %s\n", out.c_str());
  return tps;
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
