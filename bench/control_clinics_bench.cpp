// The control centre's clinic list and landing page on a cloud of 2,000
// clinics and a million tests, against PostgreSQL's own client: `wrk` posts
// {"call":"clinics","text":""} (the newest 100 clinics with their PCs) and
// {"call":"overview"} (the day's and month's counts, the PCs' needs) with a
// confirmed operator session, and `pgbench` runs the same two transactions
// each request makes: the session check, then the call's statements with the
// server's own SQL. Each figure is the ratio of the two in one run.
//
//   control_clinics_bench [seconds per run, default 10] [wrk connections, default 64]

#include "../libs/zizo-server/src/control/clinics/clinic_row.hpp"
#include "bench_server.hpp"
#include "control_bench.hpp"
#include "synthetic_cloud.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;

struct Measure {
  std::string name;
  std::string body;
  std::string transaction;
  // pgbench's extended mode takes the ":MI" of a time format for a variable.
  std::string_view protocol;
};

}  // namespace

int main(int argc, char** argv) {
  const int kRounds = zizo::bench::sized(3, 1);
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  namespace sql = server::control::sql;
  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, bench::control::operator_seed());
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  if (auto seeded = bench::seed_synthetic_cloud(*database->admin); !seeded)
    return std::fprintf(stderr, "%s\n", seeded.error().c_str()), 1;
  // As autovacuum leaves a cloud: the month's tests are counted from the index alone.
  {
    auto lease = database->admin->acquire();
    if (!lease) return std::fprintf(stderr, "vacuum: %s\n", lease.error().message.c_str()), 1;
    if (auto vacuumed = (*lease)->exec_script("vacuum analyze public.patient_tests"); !vacuumed)
      return std::fprintf(stderr, "vacuum: %s\n", vacuumed.error().message.c_str()), 1;
  }
  auto served = bench::serve_database(**cluster, database->name, [](server::AppState& state) {
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  const std::string check = bench::control::session_check();
  const Measure measures[] = {
      {"clinics", R"({"call":"clinics","text":""})",
       bench::control::transaction({server::control::clinics::clinic_query(sql::kClinicSearchTail)}, "%%"), "simple"},
      {"overview", R"({"call":"overview"})", bench::control::transaction({sql::kOverviewCounts, sql::kPcReports}),
       "extended"},
  };

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  bool measured = true;
  for (const auto& m : measures) {
    bench::TempFile lua("control-" + m.name + ".lua", bench::control::wrk_script(m.body));
    const std::string script = check + m.transaction;
    std::vector<double> control_runs, direct_runs;
    for (int round = 0; round < kRounds; ++round) {
      control_runs.push_back(bench::wrk(fmt::format("http://127.0.0.1:{}/control/v1", (*served)->port()),
                                        fmt::format("-s '{}'", lua.path().string()), seconds, connections));
      direct_runs.push_back(bench::pgbench(**cluster, database->name, "zizo_api", script, bench::kApiPoolConnections,
                                           seconds, m.protocol));
    }
    double control = bench::median(control_runs);
    double direct = bench::median(direct_runs);
    std::printf("POST /control/v1 {%-9s}     %10.1f requests/s (API pool of %zu)\n", m.name.c_str(), control,
                bench::kApiPoolConnections);
    std::printf("pgbench, same transactions      %10.1f transactions/s (%zu clients)\n", direct,
                bench::kApiPoolConnections);
    std::printf("ratio http / pgbench            %10.2f\n", bench::ratio(control, direct));
    measured = measured && control > 0 && direct > 0;
  }
  return measured ? 0 : 1;
}
