// What a lease round costs the cloud: 1,000 paired PCs of 300 clinics each ask
// POST /sync/v1/lease with their report (`wrk`, a PC picked at random for
// every request: the gate's transaction, then the lease's), against
// `pgbench` running the same statements (the gate's, committed, then the
// report, the release policy, the lease lock, the grant and the read, in a
// second transaction) for a PC picked the same way, prepared, with as many
// clients as the API pool has connections. The figure is their ratio in one
// run: what HTTP, the JSON and the server's road cost around the statements
// (pgbench sends BEGIN, the role and COMMIT in round trips of their own,
// which the server sends along with its statements). The two take turns and
// each keeps its median.
//
//   sync_lease_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"
#include "zizo/server/sync/cloud/statements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::median;
using bench::ratio;

const int kRounds = zizo::bench::sized(3, 1);
constexpr int kPcs = 1000;
constexpr int kClinics = 300;

// PC n has the token "bench-pc-n" and belongs to clinic n mod 300.
constexpr std::string_view kSeed = R"sql(
  insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by)
  select ('00000000-0000-4000-8000-' || lpad((n % 300)::text, 12, '0'))::uuid, 'PC ' || n,
         encode(sha256(convert_to('bench-pc-' || n, 'UTF8')), 'hex'), gen_random_uuid()
    from generate_series(1, 1000) n;
)sql";

// Every request a PC of its own, as a clinic's PCs ask in their rounds.
constexpr std::string_view kWrkScript = R"lua(
math.randomseed(os.time())
wrk.method = "POST"
wrk.headers["content-type"] = "application/json"
wrk.headers["x-zizo-protocol"] = "1"
wrk.headers["x-zizo-schema"] = "2"
request = function()
  local n = math.random(1, 1000)
  wrk.headers["authorization"] = "Workstation bench-pc-" .. n
  local body = '{"want":true,"lan":"192.168.1.' .. (n % 250) .. ':3000","report":{"version":"1.4.2","backlog":3,' ..
               '"backup_age_s":3600,"clock":' .. os.time() .. ',"free_disk_mb":51200}}'
  return wrk.format(nil, "/sync/v1/lease", nil, body)
end
)lua";

// $n in `statement` replaced with the n-th argument's text (pgbench's :name
// variables are sent as parameters in their turn).
std::string bound(std::string statement, const std::vector<std::string>& values) {
  for (std::size_t i = values.size(); i > 0; --i) {
    auto name = "$" + std::to_string(i);
    for (auto at = statement.find(name); at != std::string::npos; at = statement.find(name, at + values[i - 1].size()))
      statement.replace(at, name.size(), values[i - 1]);
  }
  return statement;
}

std::string one_line(std::string statement) {
  std::replace(statement.begin(), statement.end(), '\n', ' ');
  return statement;
}

std::string pgbench_script() {
  namespace sql = server::sync::cloud::sql;
  const std::string role = "select set_config('role', 'service_role', true);\n";
  std::string script = "\\set n random(1, " + std::to_string(kPcs) + ")\n";
  script += "begin;\n" + role;
  script += one_line(bound(std::string(sql::kFindWorkstation),
                           {"encode(sha256(convert_to('bench-pc-' || :n, 'UTF8')), 'hex')", "1", "2",
                            "array[encode(sha256(convert_to('bench-machine-' || :n, 'UTF8')), 'hex')]", "120"})) +
            " \\gset\n";
  script += "commit;\nbegin;\n" + role;
  script += one_line(bound(std::string(sql::kReport),
                           {":id", "'1.4.2'", "3", "3600", "extract(epoch from now())::bigint", "51200"})) +
            ";\n";
  script += std::string(sql::kRollBack) + ";\n";
  script += bound(std::string(sql::kLockHolder), {":org"}) + ";\n";
  script += one_line(bound(std::string(sql::kGrant), {":org", ":id", "'192.168.1.5:3000'", "120", "true"})) + ";\n";
  script += bound(std::string(sql::kLeaseNow), {":org"}) + ";\n";
  script += "commit;\n";
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, kSeed);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, database->name, [](server::AppState& state) {
    state.clinic_requests = std::make_shared<server::ClinicRequestCounter>();
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  bench::TempFile lua("lease.lua", kWrkScript);
  auto url = fmt::format("http://127.0.0.1:{}/sync/v1/lease", (*served)->port());
  auto script = pgbench_script();

  std::vector<double> route_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    route_runs.push_back(bench::wrk(url, "-s '" + lua.path().string() + "'", seconds, connections));
    direct_runs.push_back(
        bench::pgbench(**cluster, database->name, "postgres", script, bench::kApiPoolConnections, seconds, "prepared"));
  }
  double route = median(route_runs);
  double direct = median(direct_runs);

  std::printf("cores                              %u\n", std::thread::hardware_concurrency());
  std::printf("PCs, clinics                       %d, %d\n", kPcs, kClinics);
  std::printf("wrk connections                    %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("POST /sync/v1/lease                %10.0f requests/s (median of %d, API pool of %zu)\n", route, kRounds,
              bench::kApiPoolConnections);
  std::printf("pgbench, the gate's and lease's    %10.0f rounds/s (median of %d, %zu clients)\n", direct, kRounds,
              bench::kApiPoolConnections);
  std::printf("ratio route / pgbench              %10.2f\n", ratio(route, direct));
  return route > 0 && direct > 0 ? 0 : 1;
}
