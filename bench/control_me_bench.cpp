// Control calls per second against PostgreSQL's own client: `wrk` posts
// {"call":"me"} to /control/v1 with a confirmed operator session, and
// `pgbench` runs the same transactions on the same database: the session
// check (begin_control's settings, the touch of the session that returns the
// operator, the commit). The call's own transaction sends nothing for `me`,
// which reads no row, so pgbench has nothing more to run for it. The figure is
// the ratio of the two in one run: what the edge, the reader, the session
// check's road and the dispatcher cost around the database's work.
//
//   control_me_bench [seconds per run, default 10] [wrk connections, default 64]

#include "bench_server.hpp"
#include "control_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const int kRounds = zizo::bench::sized(3, 1);
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  using namespace zizo;
  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, bench::control::operator_seed());
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, database->name, [](server::AppState& state) {
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  bench::TempFile lua("control-me.lua", bench::control::wrk_script(R"({"call":"me"})"));
  const std::string script = bench::control::session_check();

  std::vector<double> control_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    control_runs.push_back(bench::wrk(fmt::format("http://127.0.0.1:{}/control/v1", (*served)->port()),
                                      fmt::format("-s '{}'", lua.path().string()), seconds, connections));
    direct_runs.push_back(
        bench::pgbench(**cluster, database->name, "zizo_api", script, bench::kApiPoolConnections, seconds));
  }
  double control = bench::median(control_runs);
  double direct = bench::median(direct_runs);
  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /control/v1 {me}           %10.1f requests/s (API pool of %zu)\n", control,
              bench::kApiPoolConnections);
  std::printf("pgbench, same transaction       %10.1f transactions/s (%zu clients)\n", direct,
              bench::kApiPoolConnections);
  std::printf("ratio http / pgbench            %10.2f\n", bench::ratio(control, direct));
  return control > 0 && direct > 0 ? 0 : 1;
}
