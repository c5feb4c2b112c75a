// The staff screen's read against PostgreSQL's own client: `wrk` posts
// {"query":"people","people":{"people_query":"staff"}} to /api/v1/query over
// many keep-alive connections, and `pgbench` runs the same transaction (the
// caller's settings, the read's two statements taken from the read itself, the
// commit) on the same database (desk_query_bench.hpp). The clinic has 60
// members and 30 invitations, 10 of them accepted; its administrator asks, so
// the tokens are read too.
//
//   people_staff_bench [seconds per run, default 10] [wrk connections, default 64]

#include "../libs/zizo-server/src/desk/people/read.hpp"
#include "desk_query_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";

// The clinic, its administrator, 59 more members and 30 invitations, set-based.
std::string seed() {
  return fmt::format(
      "insert into public.organizations (id, name, slug) values ('{1}', 'Ostrel Diagnostics', 'ostrel');"
      "insert into auth.users (id, email) values ('{0}', 'admin@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{0}', '{1}', 'admin', 'ngozi eze', 'admin@clinic.test');"
      "insert into auth.users (id, email) select gen_random_uuid(), 'staff' || n || '@clinic.test'"
      " from generate_series(1, 59) n;"
      "insert into public.profiles (id, organization_id, role, full_name, email, signature_url, created_at)"
      " select u.id, '{1}', (array['reception', 'lab', 'radiology', 'lab_tech'])[1 + n % 4], 'Staff ' || n, u.email,"
      " case when n % 3 = 0 then 'https://sig.example/' || n || '.png' end, now() - n * interval '1 day'"
      " from (select id, email, row_number() over (order by email) as n from auth.users"
      " where email like 'staff%') u;"
      "insert into public.invitations (organization_id, email, role, token, accepted_at, created_at)"
      " select '{1}', 'invite' || n || '@clinic.test', 'lab', md5(n::text) || substr(md5('t' || n), 1, 16),"
      " case when n % 3 = 0 then now() end, now() - n * interval '1 hour' from generate_series(1, 30) n;",
      kUser, kClinic);
}

// A statement on one line, ending in ';', as pgbench reads a script. pgbench
// takes ":MI" and ":SS" in the time format for its own variables, so the
// colons are written as quoted text there, which to_char prints the same.
std::string for_pgbench(std::string_view sql) {
  std::string line(sql);
  for (auto at = line.find("HH24:MI:SS"); at != std::string::npos; at = line.find("HH24:MI:SS"))
    line.replace(at, 10, R"(HH24":"MI":"SS)");
  return line + ";";
}

}  // namespace

int main(int argc, char** argv) {
  namespace people = zizo::server::desk::people;
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));
  return zizo::bench::run_desk_query_bench(
      {.label = "{staff}",
       .seed = seed(),
       .user = kUser,
       .body = R"({"query":"people","people":{"people_query":"staff"}})",
       .statements = for_pgbench(people::staff_statement()) + "\n" + for_pgbench(people::invites_statement()),
       .extra_line = "clinic                          60 members, 30 invitations (20 open)"},
      seconds, connections);
}
