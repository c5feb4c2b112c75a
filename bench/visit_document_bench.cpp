// A visit's result document per second against PostgreSQL's own client:
// `wrk` posts the visit query for one visit's document to /api/v1/query, and
// `pgbench` runs the same transaction (the caller's settings, the document
// statement taken from the handler, the clinic's catalogue, the commit) on
// the same database (desk_query_bench.hpp). The figure is their ratio: what
// the edge, the dispatcher and turning the tests into the answer cost around
// the two statements. The visit has 30 completed tests of 12 result rows each
// and 10 tests not released, among 2,000 visits of the clinic.
//
//   visit_document_bench [seconds per run, default 10] [wrk connections, default 16]

#include "../libs/zizo-server/src/desk/visit/steps.hpp"
#include "desk_query_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr int kVisit = 1000;
constexpr int kVisits = 2000;

std::string seed() {
  return fmt::format(
      "insert into public.organizations (id, name, slug, letterhead_line2) values ('{1}', 'Ostrel Diagnostics',"
      " 'ostrel', 'Ikeja, Lagos');"
      "insert into auth.users (id, email) values ('{0}', 'desk@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{0}', '{1}', 'reception', 'Tunde Bello', 'desk@clinic.test');"
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " registered_at) select i, '{1}', 'S-' || i, 'Ada', 'Obi', '34', 'F', '0803' || i, now() - i * interval '1 hour'"
      " from generate_series(1, {2}) i;"
      "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
      " results, completed_by, completed_at, created_at)"
      " select v, '{1}', 'test-' || t, 'Test ' || t, 'lab', case when t <= 30 then 'completed' else 'pending' end,"
      " (select jsonb_agg(jsonb_build_object('parameter', 'P' || r, 'result', r * 1.5, 'unit', 'g/dL',"
      " 'range', '1-10', 'flag', '')) from generate_series(1, 12) r), 'Dr Eze', now(), now() - t * interval '1 minute'"
      " from generate_series({3}, {3}) v, generate_series(1, 40) t;",
      kUser, kOrg, kVisits, kVisit);
}

}  // namespace

int main(int argc, char** argv) {
  using zizo::server::desk::result_document_statement;
  using zizo::server::desk::visit::kDeskDocument;
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 16, 4));
  return zizo::bench::run_desk_query_bench(
      {.label = "{visit result_document}",
       .seed = seed(),
       .user = kUser,
       .body = fmt::format(R"({{"query":"visit","visit":{{"visit_query":"result_document","visit_id":{}}}}})", kVisit),
       .statements =
           zizo::bench::pgbench_statement(result_document_statement(kDeskDocument), {{"$1", std::to_string(kVisit)}}) +
           "\n" +
           "select id, name, department, category, specimen, parameters, kind, investigation_ids, is_active"
           " from custom_tests where organization_id = get_my_org_id();",
       .extra_line = "tests of the visit             30 completed of 12 rows, 10 pending"},
      seconds, connections);
}
