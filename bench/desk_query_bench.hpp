#pragma once
// What the benchmarks of one desk query share: a database migrated as a
// workstation's start-up migrates it and seeded, the server's own route table
// on loopback (the desk adapter, the token, begin_as, the read, the commit,
// the answer's JSON), `wrk` posting the query with a desk user's token, and
// `pgbench` running the same transaction (the caller's settings as begin_as
// sets them, the read's statements, the commit) with as many clients as the
// API pool has connections. The two take turns and each keeps its median: on
// a machine busy with other work the ratio then compares like with like.

#include "bench_server.hpp"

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
  const int kRounds = sized(3, 1);

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = migrated_database(**cluster, spec.seed);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto served = serve_database(**cluster, database->name);
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;
  auto claims = desk_claims(spec.user);
  auto token = desk_token(claims);

  TempFile lua("desk-query.lua", fmt::format("wrk.method = \"POST\"\n"
                                             "wrk.body = '{}'\n"
                                             "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                             spec.body, token));
  auto script = fmt::format("begin;\n{}\n{}\ncommit;\n", caller_settings(claims, spec.user), spec.statements);

  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", (*served)->port()),
                            fmt::format("-s '{}'", lua.path().string()), seconds, connections));
    direct_runs.push_back(pgbench(**cluster, database->name, "zizo_api", script, kApiPoolConnections, seconds));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  if (!spec.extra_line.empty()) std::printf("%.*s\n", static_cast<int>(spec.extra_line.size()), spec.extra_line.data());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/query %-12.*s %10.1f requests/s (API pool of %zu)\n", static_cast<int>(spec.label.size()),
              spec.label.data(), desk, kApiPoolConnections);
  std::printf("pgbench, same transaction       %10.1f transactions/s (%zu clients)\n", direct, kApiPoolConnections);
  std::printf("ratio http / pgbench            %10.2f\n", ratio(desk, direct));
  return desk > 0 && direct > 0 ? 0 : 1;
}

}  // namespace zizo::bench
