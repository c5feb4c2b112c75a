// Desk queries per second against PostgreSQL's own client: `wrk` posts
// {"query":"me"} to /api/v1/query over many keep-alive connections, and
// `pgbench` runs the same transaction (the caller's settings, the signed-in
// user read, the commit) on the same database (desk_query_bench.hpp). The
// figure is their ratio in one run: what the HTTP edge and the dispatcher cost
// around the transaction. The database has one clinic whose administrator
// asks.
//
//   desk_me_bench [seconds per run, default 10] [wrk connections, default 64]

#include "desk_query_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";

// The signed-in user read, as the desk runs it, with the subject in place of $1.
constexpr std::string_view kMe =
    "select p.id::text as id, p.full_name, p.role, o.id::text as org_id, o.name as org_name, o.slug as org_slug "
    "from profiles p left join organizations o on o.id = p.organization_id where p.id = zizo_uuid('{}');";

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));
  return zizo::bench::run_desk_query_bench(
      {.label = "{me}",
       .seed = fmt::format(
           "insert into public.organizations (id, name, slug) values ('0190f0c2-7e4b-7000-8000-0000000000c1',"
           " 'Ostrel Diagnostics', 'ostrel');"
           "insert into auth.users (id, email) values ('{0}', 'admin@clinic.test');"
           "insert into public.profiles (id, organization_id, role, full_name, email)"
           " values ('{0}', '0190f0c2-7e4b-7000-8000-0000000000c1', 'admin', 'ngozi eze', 'admin@clinic.test');",
           kUser),
       .user = kUser,
       .body = R"({"query":"me"})",
       .statements = fmt::format(fmt::runtime(kMe), kUser)},
      seconds, connections);
}
