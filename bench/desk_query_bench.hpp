#pragma once
// What the benchmarks of one desk query share: a database migrated as a
// workstation's start-up migrates it and seeded, the server's own route table
// on loopback (the desk adapter, the token, begin_as, the read, the commit,
// the answer's JSON), `wrk` posting the query with a desk user's token, and
// `pgbench` running the same transaction (the caller's settings as begin_as
// sets them, the read's statements, the commit) with as many clients as the
// API pool has connections. The two take turns and each keeps its median: on
// a machine busy with other work the ratio then compares like with like.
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
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zizo::bench {

struct DeskQueryBench {
  std::string_view label;       // the query as the figures name it: "{me}"
  std::string seed;             // SQL run as superuser on the migrated database
  std::string_view user;        // the signed-in desk user's id
  std::string body;             // the query posted
  std::string statements;       // the read's statements for pgbench, each on one line ending in ';'
  std::string_view extra_line;  // printed before the figures, when not empty
};

// A read's statement on one line for pgbench, its parameters ("$1" ...)
// written in as the given literals and the colons of its time format escaped,
// which pgbench would otherwise take for its own variables (":MI"); the
// database reads the same text.
inline std::string pgbench_statement(std::string sql,
                                     std::vector<std::pair<std::string_view, std::string>> parameters) {
  parameters.emplace_back(R"('YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')", R"(E'YYYY-MM-DD"T"HH24\x3aMI\x3aSS.MS"Z"')");
  for (const auto& [name, literal] : parameters) {
    for (auto at = sql.find(name); at != std::string::npos; at = sql.find(name, at + literal.size()))
      sql.replace(at, name.size(), literal);
  }
  std::replace(sql.begin(), sql.end(), '\n', ' ');
  return sql + ";";
}

// Runs the comparison, prints its figures and gives the exit status.
inline int run_desk_query_bench(const DeskQueryBench& spec, int seconds, int connections) {
  constexpr std::string_view kSecret = "bench-signing-secret";
  constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
  constexpr int kRounds = 3;

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = (*cluster)->create_database("bench");
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  {
    auto admin = server::db::Pool::open((*cluster)->conninfo(*database), {.max_connections = 2});
    if (!admin) return std::fprintf(stderr, "admin pool: %s\n", admin.error().message.c_str()), 1;
    if (auto migrated = server::db::migrate(**admin); !migrated)
      return std::fprintf(stderr, "migrate: %s\n", migrated.error().c_str()), 1;
    auto lease = (*admin)->acquire();
    if (!lease) return std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str()), 1;
    if (auto seeded = (*lease)->exec_script(spec.seed); !seeded)
      return std::fprintf(stderr, "seed: %s\n", seeded.error().message.c_str()), 1;
  }

  auto state = std::make_shared<server::AppState>();
  state->signing_secret = std::string(kSecret);
  auto pool = server::db::Pool::open((*cluster)->conninfo(*database) + " user=zizo_api",
                                     server::db::PoolOptions{.max_connections = kPoolConnections});
  if (!pool) return std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str()), 1;
  state->pool = *pool;

  api::json::Value claims =
      api::json::Object{{"role", "authenticated"}, {"sub", spec.user}, {"exp", server::tokens::unix_now() + 3600}};
  auto token = server::tokens::sign_jwt(kSecret, claims);
  if (!token) return std::fprintf(stderr, "token: %s\n", token.error().c_str()), 1;

  server::Runtime runtime(
      server::RuntimeOptions{env_unsigned("BENCH_IO_THREADS"), env_unsigned("BENCH_BLOCKING_THREADS")});
  auto routes = std::make_shared<const server::http::Router>(server::router(state));
  auto listening = server::http::Server::listen(runtime, routes, "127.0.0.1", 0);
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;

  TempFile lua("desk-query.lua", fmt::format("wrk.method = \"POST\"\n"
                                             "wrk.body = '{}'\n"
                                             "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                             spec.body, *token));
  auto script = fmt::format(
      "begin;\n"
      "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{}', true), "
      "set_config('request.jwt.claim.sub', '{}', true), set_config('request.jwt.claim.role', 'authenticated', true), "
      "set_config('statement_timeout', '20s', true);\n"
      "{}\n"
      "commit;\n",
      api::json::to_json(claims), spec.user, spec.statements);

  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", (*listening)->port()),
                            fmt::format("-s '{}'", lua.path().string()), seconds, connections));
    direct_runs.push_back(pgbench(**cluster, *database, "zizo_api", script, kPoolConnections, seconds));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  if (!spec.extra_line.empty()) std::printf("%.*s\n", static_cast<int>(spec.extra_line.size()), spec.extra_line.data());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/query %-12.*s %10.1f requests/s (API pool of %zu)\n", static_cast<int>(spec.label.size()),
              spec.label.data(), desk, kPoolConnections);
  std::printf("pgbench, same transaction       %10.1f transactions/s (%zu clients)\n", direct, kPoolConnections);
  std::printf("ratio http / pgbench            %10.2f\n", ratio(desk, direct));
  return desk > 0 && direct > 0 ? 0 : 1;
}

}  // namespace zizo::bench
