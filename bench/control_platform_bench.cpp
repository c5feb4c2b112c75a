// The control centre's platform pages on a synthetic cloud (2,000 clinics, a
// million tests and their change log, 4,000 paired PCs, request counts): `wrk`
// posts {"call":"pcs","text":""}, {"call":"costs"}, {"call":"database"} and
// {"call":"server"} to /control/v1 with a confirmed operator session, and
// `pgbench` runs the same transactions on the same database: begin_control's
// settings, the session check, then the call's own statements as the server
// sends them. Each figure is the ratio of the two in one run: what the edge,
// the session check's road, the dispatcher, reading the rows into records and
// writing the reply (and, for `server`, reading the host document) cost around
// the database's work. pgbench sends its statements in the simple protocol,
// which leaves the literal 'HH24:MI' of the time formats alone where the
// extended one would take ":MI" for a variable. The two take turns and each
// keeps its median.
//
//   control_platform_bench [seconds per run, default 5] [wrk connections, default 16]

#include "bench_server.hpp"
#include "control_bench.hpp"
#include "synthetic_cloud.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;

constexpr std::string_view kHost =
    R"({"at":1765000000,"hostname":"cloud","cpus":4,"load":[0.5,0.4,0.3],"mem_total_mb":6144,)"
    R"("mem_available_mb":2048,"disk_used_bytes":53687091200,"containers":[{"name":"db","log_bytes":1048576}],)"
    R"("net":{"month":"2026-12","tx_bytes":1073741824},"shape":{"ocpus":4,"boot_volume_gb":100}})";

struct Page {
  std::string call;
  std::string body;
  std::vector<std::string_view> statements;
  std::string search;  // $1 of the statements, when they take one
};

}  // namespace

int main(int argc, char** argv) {
  const int kRounds = zizo::bench::sized(3, 1);
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 5, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 16, 4));
  namespace sql = server::control::sql;

  bench::TempFile host("server.json", kHost);
  ::setenv("ZIZO_HOST_STATUS", host.path().c_str(), 1);
  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, bench::control::operator_seed());
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto seed_start = std::chrono::steady_clock::now();
  if (auto seeded = bench::seed_synthetic_cloud(*database->admin); !seeded)
    return std::fprintf(stderr, "%s\n", seeded.error().c_str()), 1;
  double seed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
  auto served = bench::serve_database(**cluster, database->name, [](server::AppState& state) {
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  const std::vector<Page> pages{
      {"pcs", R"({"call":"pcs","text":""})", {sql::kListPcs}, "%%"},
      {"costs", R"({"call":"costs"})", {sql::kCosts}, ""},
      {"database",
       R"({"call":"database"})",
       {sql::kActAsStatsReader, sql::kSummary, sql::kDatabases, sql::kTables, sql::kConnections, sql::kAges,
        sql::kActAsService, sql::kClinics, sql::kChanges},
       ""},
      {"server", R"({"call":"server"})", {sql::kActAsStatsReader, sql::kFigures, sql::kActAsService, sql::kLimits}, ""},
  };

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("synthetic cloud                 seeded in %.1f s\n", seed_seconds);
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  bool all = true;
  for (const auto& page : pages) {
    bench::TempFile lua("control-" + page.call + ".lua", bench::control::wrk_script(page.body));
    const std::string script =
        bench::control::session_check() + bench::control::transaction(page.statements, page.search);
    std::vector<double> control_runs, direct_runs;
    for (int round = 0; round < kRounds; ++round) {
      control_runs.push_back(bench::wrk(fmt::format("http://127.0.0.1:{}/control/v1", (*served)->port()),
                                        fmt::format("-s '{}'", lua.path().string()), seconds, connections));
      direct_runs.push_back(
          bench::pgbench(**cluster, database->name, "zizo_api", script, bench::kApiPoolConnections, seconds, "simple"));
    }
    double control = bench::median(control_runs);
    double direct = bench::median(direct_runs);
    std::printf("%-9s http %8.1f/s   pgbench %8.1f/s   ratio %5.2f\n", page.call.c_str(), control, direct,
                bench::ratio(control, direct));
    all = all && control > 0 && direct > 0;
  }
  return all ? 0 : 1;
}
