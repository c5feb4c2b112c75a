// The update route against PostgreSQL's own client: 50 `wrk` callers ask GET
// /updates/v1/workstation/x86_64/0.1.8?id=... over keep-alive connections
// (the policy transaction, the manifest read from ZIZO_RELEASES_DIR, the
// decision, the answer), and `pgbench` runs the route's policy transaction
// (the service_role setup, the policy row, the testers, the commit) on the
// same database with as many clients as the API pool has connections. The two
// take turns and each keeps its median, so a busy machine compares like with
// like. The policy names 20 testers; the caller is not one, its share is 100.
//
//   update_route_bench [seconds per run, default 10] [wrk connections, default 50]

#include "../libs/zizo-server/src/updates/policy_sql.hpp"
#include "bench_server.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/server/updates/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kSeed =
    "insert into public.zizo_release_testers (workstation_id, added_by)"
    " select gen_random_uuid(), 'ops' from generate_series(1, 20);";
constexpr std::string_view kManifest =
    R"({"version":"0.1.9","url":"https://dl.example/Ostrel-Setup-0.1.9.exe","sha256":"ab","signature":"cd",)"
    R"("stage":"","test_group":[],"arch":"x86_64"})";
constexpr std::string_view kCaller = "0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12";

}  // namespace

int main(int argc, char** argv) {
  namespace bench = zizo::bench;
  namespace updates = zizo::server::updates;
  const int kRounds = zizo::bench::sized(3, 1);
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 50, 4));

  auto releases = std::filesystem::temp_directory_path() / fmt::format("zizo-bench-{}-releases", ::getpid());
  std::filesystem::create_directories(releases);
  if (!zizo::platform::replace_file(releases / "workstation.json", kManifest))
    return std::fprintf(stderr, "cannot write the manifest\n"), 1;
  ::setenv("ZIZO_RELEASES_DIR", releases.c_str(), 1);
  ::unsetenv("UPDATES_PAUSED");

  auto cluster = zizo::testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, kSeed);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  // The cloud's part of the state: its releases.
  auto served = bench::serve_database(**cluster, database->name, [](zizo::server::AppState& state) {
    state.releases = std::make_shared<const updates::Releases>();
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  auto url = fmt::format("http://127.0.0.1:{}/updates/v1/workstation/x86_64/0.1.8?id={}", (*served)->port(), kCaller);
  // 204 counts as a success for wrk too: the offer is checked once before.
  auto offered = (*served)->listening->send(
      zizo::testing::make("GET", fmt::format("/updates/v1/workstation/x86_64/0.1.8?id={}", kCaller)));
  if (offered.status != 200) return std::fprintf(stderr, "the route answered %u, not 200\n", offered.status), 1;
  auto script = fmt::format("begin;\nselect set_config('role', 'service_role', true);\n{};\n{};\ncommit;\n",
                            updates::kPolicyRow, updates::kTesters);
  std::vector<double> route_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    route_runs.push_back(bench::wrk(url, "", seconds, connections));
    direct_runs.push_back(
        bench::pgbench(**cluster, database->name, "zizo_api", script, bench::kApiPoolConnections, seconds));
  }
  std::filesystem::remove_all(releases);
  double route = bench::median(route_runs);
  double direct = bench::median(direct_runs);

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("policy                          share 100, 20 testers; the manifest offers 0.1.9 (200)\n");
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("GET /updates/v1/workstation     %10.1f requests/s (API pool of %zu)\n", route,
              bench::kApiPoolConnections);
  std::printf("pgbench, policy transaction     %10.1f transactions/s (%zu clients)\n", direct,
              bench::kApiPoolConnections);
  std::printf("ratio http / pgbench            %10.2f\n", bench::ratio(route, direct));
  return route > 0 && direct > 0 ? 0 : 1;
}
