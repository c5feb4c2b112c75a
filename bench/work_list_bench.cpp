// Bench work lists per second against PostgreSQL's own client: `wrk` posts the
// laboratory's work-list query to /api/v1/query, and `pgbench` runs the same
// transaction (the caller's settings, the same two list statements, the
// commit) on the same database (desk_query_bench.hpp). The clinic has 5000
// visits, each with an open and a completed laboratory test and a radiology
// scan, so both lists hold 5000 visits. The figure is their ratio in one run:
// what reading the rows, building the answer and writing its JSON cost around
// the statements.
//
//   work_list_bench [seconds per run, default 10] [wrk connections, default 16]

#include "../libs/zizo-server/src/desk/bench/read.hpp"
#include "desk_query_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

using zizo::server::desk::bench::WorkList;

constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::string_view kSince = "2025-03-01T00:00:00Z";
constexpr int kVisits = 5000;

std::string seed() {
  return fmt::format(
      "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');"
      "insert into auth.users (id, email) values ('{1}', 'lab@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{1}', '{0}', 'lab', 'Ngozi Eze', 'lab@clinic.test');"
      "insert into public.patients (id, organization_id, slip_number, first_name, middle_name, surname, age, sex,"
      " phone, mrn, registered_at)"
      " select 10000000 + n, '{0}', 'OSR-20250301-' || lpad(n::text, 6, '0'), 'Adaeze', 'Chioma', 'Okafor', '34y',"
      " 'Female', '08030000000', 'OSR-' || lpad(n::text, 6, '0'), timestamptz '2025-03-01 07:00Z' + n * interval '1 s'"
      " from generate_series(1, {2}) n;"
      "insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department, status,"
      " completed_at, package_name)"
      " select '{0}', 10000000 + n, t.test_id, t.test_name, t.department, t.status,"
      " case when t.status = 'completed' then timestamptz '2025-03-01 09:00Z' end, t.package_name"
      " from generate_series(1, {2}) n, (values ('fbc', 'Full blood count', 'lab', 'pending', null),"
      " ('esr', 'ESR', 'lab', 'completed', 'Antenatal panel'),"
      " ('us_pelvic', 'Pelvic scan', 'radiology', 'pending', null)) t(test_id, test_name, department, status,"
      " package_name);"
      "analyze;",
      kOrg, kUser, kVisits);
}

std::string for_pgbench(WorkList list) {
  return zizo::bench::pgbench_statement(zizo::server::desk::bench::work_list_statement(list),
                                        {{"$1", "'lab'"}, {"$2", fmt::format("'{}'", kSince)}});
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 16, 4));
  auto visits = fmt::format("visits per list                 {} waiting, {} finished", kVisits, kVisits);
  return zizo::bench::run_desk_query_bench(
      {.label = "{bench queue}",
       .seed = seed(),
       .user = kUser,
       .body = fmt::format(
           R"({{"query":"bench","bench":{{"bench_query":"queue","department":"lab","completed_since":"{}"}}}})",
           kSince),
       .statements = for_pgbench(WorkList::Waiting) + "\n" + for_pgbench(WorkList::Finished),
       .extra_line = visits},
      seconds, connections);
}
