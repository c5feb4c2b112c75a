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

constexpr std::string_view kStaff = "0190f0c2-7e4b-7000-8000-0000000000d2";
constexpr std::string_view kToken = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";

constexpr std::string_view kSettings =
    "select set_config('role', 'service_role', true), set_config('statement_timeout', '20s', true);";

// The session check as the server sends it, with the token's hash written in.
constexpr std::string_view kCheck =
    "update public.zizo_cc_sessions s set seen_at = now() from public.zizo_cc_staff st "
    "where st.id = s.staff_id and s.token_sha256 = '{}' and s.confirmed_at is not null and "
    "s.ended_at is null and st.active and s.created_at > now() - interval '12 hours' "
    "and s.seen_at > now() - interval '1 hour' and s.created_at >= st.sessions_from "
    "returning st.id::text as id, st.email, st.name, st.role;";

// The search's tail with the pattern an empty text becomes.
constexpr std::string_view kSearchTail =
    " where '%%' = '%%' or o.name ilike '%%' or o.slug ilike '%%' or o.email ilike '%%' or o.phone ilike '%%'"
    " or o.id::text = trim(both '%' from '%%') order by o.created_at desc nulls last limit 100;";

// The overview's two statements.
constexpr std::string_view kOverview = R"sql(
with bounds as (
  select date_trunc('day', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos' as day_start,
         date_trunc('month', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos' as month_start
), tests as (
  select count(*) filter (where t.created_at >= b.day_start) as today, count(*) as month
    from public.patient_tests t, bounds b where t.created_at >= b.month_start
)
select (select count(*) from public.organizations) as clinics,
       (select count(*) from public.organizations o, bounds b where o.created_at >= b.month_start) as new_month,
       tests.today as tests_today, tests.month as tests_month
  from tests;
select w.id::text, o.id::text, o.name, w.name, (extract(epoch from now() - w.last_seen_at) / 60)::bigint,
       w.backup_age_s / 3600, w.clock_offset_s, w.free_disk_mb, w.backlog
  from public.zizo_workstations w join public.organizations o on o.id = w.organization_id
 where w.revoked_at is null and w.last_seen_at is not null;
)sql";

struct Measure {
  std::string name;
  std::string body;
  std::string statements;
  // pgbench's extended mode takes the ":MI" of a time format for a variable.
  std::string_view protocol;
};

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRounds = 3;
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;

  const std::string token_hash = server::tokens::sha256_hex(kToken);
  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(
      **cluster, fmt::format("insert into public.zizo_cc_staff (id, email, name, role, password_hash)"
                             " values ('{0}', 'ops@example.com', 'Ops Owner', 'owner', 'x');"
                             "insert into public.zizo_cc_sessions (token_sha256, staff_id, confirmed_at)"
                             " values ('{1}', '{0}', now());",
                             kStaff, token_hash));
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

  const std::string check =
      fmt::format("begin;\n{}\n{}\ncommit;\n", kSettings, fmt::format(fmt::runtime(kCheck), token_hash));
  const Measure measures[] = {
      {"clinics", R"({"call":"clinics","text":""})", server::control::clinics::clinic_query(kSearchTail), "simple"},
      {"overview", R"({"call":"overview"})", std::string(kOverview), "extended"},
  };

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  bool measured = true;
  for (const auto& m : measures) {
    bench::TempFile lua("control-" + m.name + ".lua", fmt::format("wrk.method = \"POST\"\nwrk.body = '{}'\n"
                                                                  "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                                                  m.body, kToken));
    const std::string script = check + fmt::format("begin;\n{}\n{}\ncommit;\n", kSettings, m.statements);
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
