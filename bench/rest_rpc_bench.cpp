// One-row function calls per second of POST /rest/v1/rpc/{name} against
// PostgreSQL's own client: `wrk` calls a scalar function with a JSON object
// body and a desk user's token, over many keep-alive connections to the
// server's route table, and `pgbench` runs the call's statement in the same
// caller transaction on the same database, with as many clients as the API
// pool has connections. The figure is the ratio: what HTTP, the token, the
// catalogue look-up, the statement's writing and the reply cost around the
// statement.
//
//   rest_rpc_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/server/rest/rpc.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace zizo;

constexpr std::string_view kFunction = R"sql(
  create function public.bench_twice(n int) returns int language sql immutable as $$ select n * 2 $$;
)sql";
constexpr std::string_view kArgs = R"({"n":21})";
constexpr std::string_view kUser = "0192f5d4-0000-7000-8000-0000000000b1";

std::string quoted_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto db = bench::migrated_database(**cluster, kFunction);
  if (!db) return std::fprintf(stderr, "database: %s\n", db.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, db->name);
  if (!served) return std::fprintf(stderr, "%s\n", served.error().c_str()), 1;
  auto schema = server::schema_snapshot(*(*served)->state);
  const auto& overloads = schema->overloads("bench_twice");
  if (overloads.empty()) return std::fprintf(stderr, "bench_twice is not in the catalogue\n"), 1;
  const auto statement = server::rest::rpc::call_statement(overloads.front(), *api::json::parse(kArgs));

  auto claims = bench::desk_claims(kUser);
  bench::TempFile lua("rpc.lua", fmt::format("wrk.method = \"POST\"\nwrk.body = '{}'\n", kArgs));
  double calls =
      bench::wrk(fmt::format("http://127.0.0.1:{}/rest/v1/rpc/bench_twice", (*served)->port()),
                 "-H 'authorization: Bearer " + bench::desk_token(claims) + "' -s '" + lua.path().string() + "'",
                 seconds, connections);
  std::string script = statement;
  script.replace(script.find("$1"), 2, quoted_literal(kArgs));
  // "$1" appears once per given argument; one here.
  double direct = bench::pgbench(**cluster, db->name, "zizo_api",
                                 "begin;\n" + bench::caller_settings(claims, kUser) + "\n" + script + ";\ncommit;\n",
                                 bench::kApiPoolConnections, seconds);

  std::printf("cores                              %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                    %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("POST /rest/v1/rpc/bench_twice      %10.0f requests/s (API pool of %zu)\n", calls,
              bench::kApiPoolConnections);
  std::printf("pgbench, same transaction          %10.0f transactions/s (%zu clients)\n", direct,
              bench::kApiPoolConnections);
  std::printf("ratio call http / pgbench          %10.2f\n", bench::ratio(calls, direct));
  return calls > 0 && direct > 0 ? 0 : 1;
}
