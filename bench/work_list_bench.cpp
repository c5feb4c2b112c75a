// Bench work lists per second against PostgreSQL's own client: `wrk` posts
// the laboratory's work-list query to /api/v1/query through the server's own
// route table (the desk adapter, the token, begin_as, the two list statements,
// the rows turned into visits, the commit, the answer's JSON), and `pgbench`
// runs the same transaction (the caller's settings, the same two statements,
// the commit) on the same database with as many clients as the API pool has
// connections. The clinic has 5000 visits, each with an open and a completed
// laboratory test and a radiology scan, so both lists hold 5000 visits. The
// figure is their ratio in one run: what reading the rows, building the
// answer and writing its JSON cost around the statements.
//
//   work_list_bench [seconds per run, default 10] [wrk connections, default 16]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "../libs/zizo-server/src/desk/bench/read.hpp"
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
using server::desk::bench::WorkList;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::string_view kSince = "2025-03-01T00:00:00Z";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kVisits = 5000;
constexpr int kRounds = 3;

std::expected<std::string, std::string> prepare(testing::PgCluster& cluster) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Pool::open(cluster.conninfo(*name), {.max_connections = 2});
  if (!admin) return std::unexpected(admin.error().message);
  if (auto migrated = server::db::migrate(**admin); !migrated) return std::unexpected(migrated.error());
  auto lease = (*admin)->acquire();
  if (!lease) return std::unexpected(lease.error().message);
  auto seeded = (*lease)->exec_script(fmt::format(
      "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');"
      "insert into auth.users (id, email) values ('{1}', 'lab@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{1}', '{0}', 'lab', 'Ngozi Eze', 'lab@clinic.test');"
      "insert into public.patients (id, organization_id, slip_number, first_name, middle_name, surname, age, sex,"
      " phone, mrn, registered_at)"
      " select 10000000 + n, '{0}', 'OSR-20250301-' || lpad(n::text, 6, '0'), 'Adaeze', 'Chioma', 'Okafor', '34y',"
      " 'Female', '08030000000', 'OSR-' || lpad(n::text, 6, '0'), timestamptz '2025-03-01 07:00Z' + n * interval '1 s'"
      " from generate_series(1, {2}) n;"
      "insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department, status,"
      " completed_at, package_name)"
      " select '{0}', 10000000 + n, t.test_id, t.test_name, t.department, t.status,"
      " case when t.status = 'completed' then timestamptz '2025-03-01 09:00Z' end, t.package_name"
      " from generate_series(1, {2}) n, (values ('fbc', 'Full blood count', 'lab', 'pending', null),"
      " ('esr', 'ESR', 'lab', 'completed', 'Antenatal panel'),"
      " ('us_pelvic', 'Pelvic scan', 'radiology', 'pending', null)) t(test_id, test_name, department, status,"
      " package_name);"
      "analyze;",
      kOrg, kUser, kVisits));
  if (!seeded) return std::unexpected(seeded.error().message);
  return *name;
}

std::string query_body() {
  return fmt::format(
      R"({{"query":"bench","bench":{{"bench_query":"queue","department":"lab","completed_since":"{}"}}}})", kSince);
}

double wrk(std::uint16_t port, const std::string& token, int seconds, int connections) {
  bench::TempFile script("work-list.lua", fmt::format("wrk.method = \"POST\"\n"
                                                      "wrk.body = '{}'\n"
                                                      "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                                      query_body(), token));
  return bench::wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", port),
                    fmt::format("-s '{}'", script.path().string()), seconds, connections);
}

// A list's statement with its parameters written in as literals, and the
// colons of its time format escaped, which pgbench would otherwise take for
// its own variables (":MI"); the database reads the same text.
std::string with_literals(WorkList list) {
  std::string sql = server::desk::bench::work_list_statement(list);
  for (auto [name, literal] : {std::pair<std::string_view, std::string>{"$1", "'lab'"},
                               std::pair<std::string_view, std::string>{"$2", fmt::format("'{}'", kSince)},
                               std::pair<std::string_view, std::string>{R"('YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')",
                                                                        R"(E'YYYY-MM-DD"T"HH24\x3aMI\x3aSS.MS"Z"')"}}) {
    for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at + literal.size()))
      sql.replace(at, name.size(), literal);
  }
  return sql;
}

// pgbench reads a statement up to its end of line; it gets each on one.
std::string one_line(std::string sql) {
  std::replace(sql.begin(), sql.end(), '\n', ' ');
  return sql;
}

double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& claims, int seconds) {
  auto script = fmt::format(
      "begin;\n"
      "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{}', true), "
      "set_config('request.jwt.claim.sub', '{}', true), set_config('request.jwt.claim.role', 'authenticated', true), "
      "set_config('statement_timeout', '20s', true);\n"
      "{};\n"
      "{};\n"
      "commit;\n",
      claims, kUser, one_line(with_literals(WorkList::Waiting)), one_line(with_literals(WorkList::Finished)));
  return bench::pgbench(cluster, database, "zizo_api", script, kPoolConnections, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;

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
  std::printf("visits per list                 %d waiting, %d finished\n", kVisits, kVisits);
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/query {queue}      %10.1f requests/s (API pool of %zu)\n", desk, kPoolConnections);
  std::printf("pgbench, same transaction       %10.1f transactions/s (%zu clients)\n", direct, kPoolConnections);
  std::printf("ratio work list / pgbench       %10.2f\n", direct > 0 ? desk / direct : 0.0);
  return desk > 0 && direct > 0 ? 0 : 1;
}
