// What the desk guard costs a paired desk: `wrk` asks for a guarded path over
// HTTPS with a desk cookie (the TLS the workstation ends itself, the gate on
// the blocking pool, the admin pool's hand-out with its check, the guard's
// statement, a route that answers at once), and `pgbench` runs the guard's
// statement alone with as many clients as the admin pool has connections. The
// figure is their ratio in one run: what HTTPS and the gate cost around the
// statement. The two take turns and each keeps its median.
//
//   desk_guard_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_support.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/tls_certificate.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/desks/routes.hpp"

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

constexpr std::size_t kAdminConnections = 4;  // the workstation's admin pool
const int kRounds = zizo::bench::sized(3, 1);

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = (*cluster)->create_database("bench");
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto admin = server::db::Pool::open((*cluster)->conninfo(*database),
                                      server::db::PoolOptions{.max_connections = kAdminConnections});
  if (!admin) return std::fprintf(stderr, "admin pool: %s\n", admin.error().message.c_str()), 1;
  if (auto migrated = server::db::migrate(**admin); !migrated)
    return std::fprintf(stderr, "migrate: %s\n", migrated.error().c_str()), 1;

  // A clinic's worth of desks, one of them the one asking.
  std::string key = server::tokens::random_hex(32);
  std::string hash = server::tokens::sha256_hex(key);
  {
    auto lease = (*admin)->acquire();
    if (!lease) return std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str()), 1;
    auto seeded = (*lease)->query(
        "with clinic as (insert into public.organizations (name, slug) values ('Bench Lab', 'bench-lab') returning id) "
        "insert into public.zizo_desks (organization_id, name, key_sha256) "
        "select clinic.id, d.name, d.key from clinic, (select 'Desk ' || n, encode(sha256(n::text::bytea), 'hex') "
        "from generate_series(1, 200) n union all select 'Bench desk', $1) d(name, key)",
        hash);
    if (!seeded) return std::fprintf(stderr, "seed: %s\n", seeded.error().message.c_str()), 1;
  }

  workstation::desks::DesksState desks{.admin = *admin,
                                       .ca_pem = std::make_shared<const std::string>(),
                                       .tries = std::make_shared<workstation::desks::PairingAttempts>(),
                                       .tls_port = 0};
  server::http::Router routes;
  routes.route(
      "/bench/guarded", {"GET"},
      [](server::http::Request&) { return server::http::text_response(200, "ok", "text/plain"); },
      server::http::Mode::Inline);
  workstation::desks::guard(routes, desks);

  auto certificate = testing::self_signed_certificate();
  auto tls = server::http::TlsContext::from_pem(certificate.cert_pem, certificate.key_pem);
  if (!tls) return std::fprintf(stderr, "tls: %s\n", tls.error().c_str()), 1;
  server::Runtime runtime(
      server::RuntimeOptions{bench::env_unsigned("BENCH_IO_THREADS"), bench::env_unsigned("BENCH_BLOCKING_THREADS")});
  auto listening =
      server::http::Server::listen(runtime, std::make_shared<const server::http::Router>(std::move(routes)),
                                   "127.0.0.1", 0, server::http::ServerOptions{.tls = *tls});
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;

  auto url = fmt::format("https://127.0.0.1:{}/bench/guarded", (*listening)->port());
  auto cookie = fmt::format("-H 'Cookie: {}={}' -H 'Accept: application/json'", workstation::desks::kCookieName, key);
  std::string statement(workstation::desks::kKnownDeskSql);
  auto script = statement.replace(statement.find("$1"), 2, "'" + hash + "'") + ";\n";

  std::vector<double> guarded_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    guarded_runs.push_back(bench::wrk(url, cookie, seconds, connections));
    direct_runs.push_back(bench::pgbench(**cluster, *database, "postgres", script, kAdminConnections, seconds));
  }
  double guarded = median(guarded_runs);
  double direct = median(direct_runs);

  std::printf("cores                          %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("GET guarded path, https        %10.0f requests/s (median of %d, admin pool of %zu)\n", guarded, kRounds,
              kAdminConnections);
  std::printf("pgbench, the guard's statement %10.0f statements/s (median of %d, %zu clients)\n", direct, kRounds,
              kAdminConnections);
  std::printf("ratio guarded https / pgbench  %10.2f\n", ratio(guarded, direct));
  return guarded > 0 && direct > 0 ? 0 : 1;
}
