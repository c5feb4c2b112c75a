// The patients list of a clinic with 50,000 visits (two tests each) against
// PostgreSQL's own client: `wrk` posts the records query "patients" with an
// empty filter to /api/v1/query through the server's own route table (the
// desk adapter, the token, begin_as, the one statement, the rows read by type,
// each visit's tests decoded, the commit, the answer's JSON of about 20 MB),
// and `pgbench` runs the same statement in the same transaction (the caller's
// settings, the statement, the commit) on the same database, fetching every
// row. The figure is their ratio in one run: what turning the rows into the
// desk's answer and sending it costs beside the statement itself.
//
//   records_patients_bench [seconds per run, default 10] [wrk connections, default 10]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"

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

constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
const int kVisits = zizo::bench::sized(50'000, 1'000);
using bench::kApiPoolConnections;
const int kRounds = zizo::bench::sized(3, 1);

// The list's statement as the desk runs it with an empty filter: the three
// parameters are null, and the colons of the time's picture are quoted, which
// to_char reads alike, so that pgbench does not take ":MI" for a variable.
constexpr std::string_view kPatients = R"sql(
  select p.id, coalesce(p.slip_number, '') as slip_number, p.mrn, coalesce(p.first_name, '') as first_name,
         p.middle_name, coalesce(p.surname, '') as surname, coalesce(p.age::text, '') as age,
         coalesce(p.sex, '') as sex, coalesce(p.phone, '') as phone, p.email, p.address, p.referred_by,
         p.referring_facility,
         coalesce(to_char(p.registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24":"MI":"SS.MS"Z"'), '') as registered_at,
         p.patient_profile_id, p.patient_profile_uuid::text as profile_uuid,
         coalesce((
           select jsonb_agg(jsonb_build_object('test_id', t.test_id, 'test_name', t.test_name,
                                               'department', t.department, 'status', t.status)
                            order by t.created_at, t.id)
             from patient_tests t
            where t.patient_id = p.id and (null::text is null or t.department = null)), '[]'::jsonb) as tests
    from patients p
   where p.organization_id = get_my_org_id()
     and (null::timestamptz is null or p.registered_at >= null::timestamptz)
     and (null::timestamptz is null or p.registered_at <= null::timestamptz)
     and (null::text is null or exists (select 1 from patient_tests t where t.patient_id = p.id and t.department = null))
   order by p.registered_at desc, p.id desc
)sql";

std::string one_line(std::string_view sql) {
  std::string out;
  for (char c : sql) out += c == '\n' ? ' ' : c;
  return out;
}

std::string seed() {
  return fmt::format(
      "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');"
      "insert into auth.users (id, email) values ('{1}', 'admin@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{1}', '{0}', 'admin', 'ngozi eze', 'admin@clinic.test');"
      "insert into public.patients (id, organization_id, slip_number, first_name, middle_name, surname, age, sex,"
      " phone, address, referred_by, net_amount, total_amount, registered_at)"
      " select n, '{0}', 'S-' || lpad(n::text, 6, '0'), 'Adaeze', case when n % 3 = 0 then 'Ngozi' end, 'Okafor',"
      " '34y', 'Female', '0803' || lpad(n::text, 7, '0'), '12 Marina, Lagos', 'Dr Bello', 3000, 3000,"
      " timestamptz '2025-01-01' + n * interval '1 minute' from generate_series(1, {2}) n;"
      "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
      " created_at)"
      " select n, '{0}', t.id, t.name, t.department, 'pending', timestamptz '2025-01-01' + n * interval '1 minute'"
      " from generate_series(1, {2}) n,"
      " (values ('fbc', 'Full blood count', 'lab'), ('usg-pelvis', 'Pelvic scan', 'radiology'))"
      " as t(id, name, department);"
      "analyze;",
      kOrg, kUser, kVisits);
}

double wrk(std::uint16_t port, const std::string& token, int seconds, int connections) {
  bench::TempFile script(
      "records-patients.lua",
      fmt::format(
          "wrk.method = \"POST\"\n"
          "wrk.body = '{{\"query\":\"records\",\"records\":{{\"records_query\":\"patients\",\"filter\":{{}}}}}}'\n"
          "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
          token));
  return bench::wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", port),
                    fmt::format("-s '{}' --timeout 60s", script.path().string()), seconds, connections);
}

double pgbench(testing::PgCluster& cluster, const std::string& database, const api::json::Value& claims, int seconds,
               std::size_t clients) {
  auto script = fmt::format("begin;\n{}\n{};\ncommit;\n", bench::caller_settings(claims, kUser), one_line(kPatients));
  return bench::pgbench(cluster, database, "zizo_api", script, clients, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : static_cast<int>(kApiPoolConnections);

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, seed());
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, database->name);
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;
  auto claims = bench::desk_claims(kUser);
  auto token = bench::desk_token(claims);

  // The two take turns, and each keeps its median: on a machine busy with
  // other work the ratio then compares like with like.
  auto clients = std::min<std::size_t>(kApiPoolConnections, static_cast<std::size_t>(connections));
  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(wrk((*served)->port(), token, seconds, connections));
    direct_runs.push_back(pgbench(**cluster, database->name, claims, seconds, clients));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                               %u\n", std::thread::hardware_concurrency());
  std::printf("visits listed                       %d, two tests each\n", kVisits);
  std::printf("wrk connections                     %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/query {patients}, http %10.2f lists/s (API pool of %zu)\n", desk, kApiPoolConnections);
  std::printf("pgbench, same statement             %10.2f transactions/s (%zu clients)\n", direct, clients);
  std::printf("ratio desk patients / pgbench       %10.2f\n", direct > 0 ? desk / direct : 0.0);
  return desk > 0 && direct > 0 ? 0 : 1;
}
