// Control calls per second against PostgreSQL's own client: `wrk` posts
// {"call":"me"} to /control/v1 with a confirmed operator session, and
// `pgbench` runs the same transactions on the same database: the session
// check (begin_control's settings, the touch of the session that returns the
// operator, the commit). The call's own transaction sends nothing for `me`,
// which reads no row, so pgbench has nothing more to run for it. The figure is
// the ratio of the two in one run: what the edge, the reader, the session
// check's road and the dispatcher cost around the database's work.
//
//   control_me_bench [seconds per run, default 10] [wrk connections, default 64]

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

constexpr std::string_view kStaff = "0190f0c2-7e4b-7000-8000-0000000000d1";
constexpr std::string_view kToken = "5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e5a1e";

// The session check as the server sends it, with the token's hash written in.
constexpr std::string_view kCheck =
    "update public.zizo_cc_sessions s set seen_at = now() from public.zizo_cc_staff st "
    "where st.id = s.staff_id and s.token_sha256 = '{}' and s.confirmed_at is not null and "
    "s.ended_at is null and st.active and s.created_at > now() - interval '12 hours' "
    "and s.seen_at > now() - interval '1 hour' and s.created_at >= st.sessions_from "
    "returning st.id::text as id, st.email, st.name, st.role;";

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
  auto served = bench::serve_database(**cluster, database->name, [](server::AppState& state) {
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  bench::TempFile lua("control-me.lua", fmt::format("wrk.method = \"POST\"\n"
                                                    "wrk.body = '{{\"call\":\"me\"}}'\n"
                                                    "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                                    kToken));
  auto script = fmt::format(
      "begin;\nselect set_config('role', 'service_role', true), set_config('statement_timeout', '20s', true);\n{}\n"
      "commit;\n",
      fmt::format(fmt::runtime(kCheck), token_hash));

  std::vector<double> control_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    control_runs.push_back(bench::wrk(fmt::format("http://127.0.0.1:{}/control/v1", (*served)->port()),
                                      fmt::format("-s '{}'", lua.path().string()), seconds, connections));
    direct_runs.push_back(
        bench::pgbench(**cluster, database->name, "zizo_api", script, bench::kApiPoolConnections, seconds));
  }
  double control = bench::median(control_runs);
  double direct = bench::median(direct_runs);
  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /control/v1 {me}           %10.1f requests/s (API pool of %zu)\n", control,
              bench::kApiPoolConnections);
  std::printf("pgbench, same transaction       %10.1f transactions/s (%zu clients)\n", direct,
              bench::kApiPoolConnections);
  std::printf("ratio http / pgbench            %10.2f\n", bench::ratio(control, direct));
  return control > 0 && direct > 0 ? 0 : 1;
}
