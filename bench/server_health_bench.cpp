// Requests per second of the HTTP server against PostgreSQL's own client:
// `wrk` drives /health and a one-row desk read (the desk endpoint adapter,
// begin_as, the read sent with COMMIT) over many keep-alive connections, over
// plain HTTP and over HTTPS (the server ending TLS itself, as a workstation's
// HTTPS port does), and `pgbench` runs the same SQL transaction on the same
// database with as many clients as the API pool has connections. The figures
// are ratios in one run: HTTPS against plain HTTP (the cost of TLS), and the
// read against pgbench sending one statement per round trip (the cost of HTTP,
// tokens and the pool around the transaction). The pool runs with production's
// options over TCP, its check of a connection that may have gone stale included.
// pgbench pipelined and prepared is printed beside it: what the database alone
// does with the transaction in one round trip.
//
//   server_health_bench [seconds per run, default 10] [wrk connections, default 64]
//
// For the /health legs the server runs on half of the cores and wrk on the
// other half, the same for both (bench::split_cores): wrk's own TLS work then
// takes none of the server's cores, and the ratio compares what the server
// does in the two legs rather than what the two clients cost. Each /health
// leg prints how busy both sides were (getrusage of this process and of the
// wrk it waited for) and the server's CPU time a request: the rate measures
// the server only while its cores are the busy ones, and the CPU time a
// request compares the legs even when wrk or other work bounds the rate. The
// reads and pgbench then run with every process anywhere, as before: the
// database does most of their work, on every core, in both legs.
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.
// BENCH_HOLD=1 prints the ports and the bearer header and serves until standard
// input closes, for watching one request with strace or perf.
//
// Where the time of a read went, measured on 8 cores shared with other builds
// (strace -c -f on this server for one keep-alive connection; perf record -a
// -e cpu-clock during 64 connections):
//
// - Before: 4 database round trips per request (the pool's check, BEGIN with
//   the settings, the statement, COMMIT: 4 each of sendto, poll and recvfrom)
//   and 37 futex calls. Of the machine, postgres took 37% (parsing, analysing
//   and planning statements sent unprepared: 16%), this server 30% (60% of it in
//   the kernel, sending to the database and the wake-ups that causes) and 27%
//   was idle: requests waited on round trips. The read ran at 0.62 of pgbench.
// - After (the transaction's BEGIN and settings ride with its statement, the
//   statement with COMMIT, statements prepared per connection, the pool's check
//   only for a connection idle over a second or given back after a failure): 1
//   round trip (sendto 1, recvfrom 1, poll 2); planning fell from 9% of the
//   machine to nothing; postgres spends about 80 us of CPU per request instead
//   of 190. What remains is the HTTP side: still 37 futex calls per request,
//   most of them the 8 I/O threads of one io_context waking each other, besides
//   TLS and the hop to the blocking pool. In one run BENCH_IO_THREADS=2 raised
//   HTTPS /health from 0.69 to 0.88 of plain HTTP and the HTTPS read by half.
// - HTTPS /health on 6 cores shared with other builds (server on 3, wrk on 3;
//   perf record -g on this server, CPU time per request from /proc): madvise
//   and the TLB flushes it sends to every core took 15% of the server's time
//   and page faults 2.5%, only over TLS: every GET reserved 64 KiB of body
//   room and gave it back, and beside the TLS record buffers that room lay at
//   the top of the heap, so malloc trimmed and refaulted it every few requests.
//   Without it a request costs the server about 11-14 us over plain HTTP and
//   14-20 us over HTTPS, the same syscalls for both (one recvmsg, one sendmsg).
//   What TLS adds is spread thin: OpenSSL's record work and its per-call
//   bookkeeping (ERR_clear_error, provider lookups; AES-GCM itself is small,
//   and ChaCha20 or AES-128 made no difference), the BIO pair's copies and
//   Asio's SSL state machine. wrk spends 6-7 us per request over HTTP and 9-12
//   us over HTTPS on its own cores.
// - The same under callgrind (instructions in the server's user space, 64
//   connections): /health costs 53k instructions over HTTP and 72-73k over
//   HTTPS. Of the 20k that TLS adds, SSL_write takes 7.9k and SSL_read 6.1k
//   (two calls a request, the first finding the in-memory BIO empty); Asio's
//   engine around each of the three calls about 5k (ERR_clear_error 2.5k,
//   ERR_get_error, BIO_ctrl_pending twice, SSL_get_error, the BIO pair's
//   copies). Read-ahead (one BIO read a record instead of two) and writing
//   each answer from one buffer of our own instead of Beast's flattening
//   saved nothing measurable. What was left to cut was that engine.
// - The server's own TLS stream (http/tls_stream.hpp: OpenSSL on buffers of
//   the connection's own, the socket read before OpenSSL is asked, one
//   SSL_read and one SSL_write a request, no BIO pair). Release build, quiet
//   8 cores, four runs: HTTPS /health at 0.93, 0.83, 0.90 and 0.89 of plain
//   HTTP (0.81 and 0.88 before), the server's CPU time a request in the same
//   ratios; wrk kept 3.8-4.0 of its 4 cores busy over HTTPS.

#include "bench_support.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/embedded.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/desk/area.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/tls_certificate.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::env_unsigned;
using bench::median;
using bench::ratio;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
const int kRounds = zizo::bench::sized(3, 1);
constexpr std::string_view kRead = "select name from public.bench_rows where id = $1";

struct Database {
  std::string name;
  std::string api_conninfo;
};

std::expected<Database, std::string> prepare(testing::PgCluster& cluster) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Connection::open(cluster.conninfo(*name));
  if (!admin) return std::unexpected(admin.error().message);
  for (std::string_view script : {"sql/put.sql", "sql/compat.sql"}) {
    auto text = std::string(zizo::embedded::find(script).value_or(""));
    if (auto ok = admin->exec_script(text); !ok)
      return std::unexpected(std::string(script) + ": " + ok.error().message);
  }
  auto table = admin->exec_script(
      "create table public.bench_rows (id int8 primary key, name text not null);"
      "insert into public.bench_rows select n, 'patient ' || n from generate_series(1, 1000) n;"
      "alter table public.bench_rows enable row level security;"
      "create policy bench_read on public.bench_rows for select to authenticated using (auth.uid() is not null);"
      "grant select on public.bench_rows to authenticated;");
  if (!table) return std::unexpected(table.error().message);
  // Over TCP on the loopback, as a workstation's server reaches its database.
  return Database{*name, cluster.tcp_conninfo(*name) + " user=zizo_api"};
}

struct NameRow {
  std::string name;
};
BOOST_DESCRIBE_STRUCT(NameRow, (), (name))

// A desk read as a handler writes it: its one statement goes with COMMIT.
std::expected<NameRow, server::ApiError> read_with_commit(server::db::Tx& tx, const server::Caller&,
                                                          const server::edge::NoBody&) {
  auto result = tx.query_and_commit(kRead, std::int64_t{42});
  if (!result) return std::unexpected(server::desk_internal_error(result.error()));
  auto row = result->one<NameRow>();
  if (!row) return std::unexpected(server::desk_internal_error(row.error()));
  return std::move(*row);
}

// The same read left for the edge to commit.
std::expected<NameRow, server::ApiError> read_then_commit(server::db::Tx& tx, const server::Caller&,
                                                          const server::edge::NoBody&) {
  auto row = tx.one<NameRow>(kRead, std::int64_t{42});
  if (!row) return std::unexpected(server::desk_internal_error(row.error()));
  return std::move(*row);
}

server::http::Router bench_routes(std::shared_ptr<server::db::Pool> pool) {
  server::http::Router routes = server::router(std::make_shared<server::AppState>());
  server::http::Router reads;
  const server::desk::DeskArea desk(std::string(kSecret), std::move(pool));
  reads.route("/bench/read", {"GET"}, desk.serve(server::desk::desk_job(read_with_commit)));
  reads.route("/bench/read-then-commit", {"GET"}, desk.serve(server::desk::desk_job(read_then_commit)));
  routes.merge(std::move(reads));
  return routes;
}

double wrk(std::string_view scheme, std::uint16_t port, std::string_view path, const std::string& header, int seconds,
           int connections, const bench::LoadCores& load) {
  return bench::wrk(fmt::format("{}://127.0.0.1:{}{}", scheme, port, path), header.empty() ? "" : "-H '" + header + "'",
                    seconds, connections, load);
}

// One /health leg: its rate and how busy each side was while it ran.
struct HealthLeg {
  double rate = 0;
  double server_cores = 0;  // this process's CPU seconds a second
  double wrk_cores = 0;

  double server_us_a_request() const { return rate > 0 ? server_cores / rate * 1e6 : 0; }
};

HealthLeg health_leg(std::string_view scheme, std::uint16_t port, int seconds, int connections,
                     const bench::LoadCores& load) {
  const bench::CpuTime before = bench::cpu_time();
  HealthLeg leg;
  leg.rate = wrk(scheme, port, "/health", "", seconds, connections, load);
  const bench::CpuTime after = bench::cpu_time();
  leg.server_cores = (after.self - before.self) / seconds;
  leg.wrk_cores = (after.children - before.children) / seconds;
  return leg;
}

double median_of(const std::vector<HealthLeg>& legs, double (*value)(const HealthLeg&)) {
  std::vector<double> values;
  for (const auto& leg : legs) values.push_back(value(leg));
  return median(values);
}

// How pgbench sends the transaction: one statement per round trip, parsed each
// time (the reference of the targets), or all four in one round trip, prepared.
enum class PgbenchMode { OneStatementAtATime, PipelinedPrepared };

double pgbench(testing::PgCluster& cluster, const Database& db, const std::string& claims, int seconds,
               PgbenchMode mode, const bench::LoadCores& load) {
  const bool pipelined = mode == PgbenchMode::PipelinedPrepared;
  auto script = fmt::format(
      "{}begin;\n"
      "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '{}', true), "
      "set_config('request.jwt.claim.sub', '{}', true), set_config('request.jwt.claim.role', 'authenticated', true), "
      "set_config('statement_timeout', '20s', true);\n"
      "select name from public.bench_rows where id = 42;\n"
      "commit;\n{}",
      pipelined ? "\\startpipeline\n" : "", claims, kUser, pipelined ? "\\endpipeline\n" : "");
  return bench::pgbench(cluster, db.name, "zizo_api", script, kPoolConnections, seconds,
                        pipelined ? "prepared" : "extended", load);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto db = prepare(**cluster);
  if (!db) return std::fprintf(stderr, "database: %s\n", db.error().c_str()), 1;

  auto pool = server::db::Pool::open(db->api_conninfo, server::db::PoolOptions{.max_connections = kPoolConnections});
  if (!pool) return std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str()), 1;

  api::json::Value claims =
      api::json::Object{{"role", "authenticated"}, {"sub", kUser}, {"exp", server::tokens::unix_now() + 3600}};
  auto token = server::tokens::sign_jwt(kSecret, claims);
  auto claims_text = api::json::to_json(claims);
  auto bearer = "Authorization: Bearer " + *token;

  auto certificate = testing::self_signed_certificate();
  auto tls = server::http::TlsContext::from_pem(certificate.cert_pem, certificate.key_pem);
  if (!tls) return std::fprintf(stderr, "tls: %s\n", tls.error().c_str()), 1;

  // Before the server's threads start, so that they all keep to its half.
  cpu_set_t all_cores;
  CPU_ZERO(&all_cores);
  ::sched_getaffinity(0, sizeof all_cores, &all_cores);
  const bench::LoadCores load = bench::split_cores();
  cpu_set_t server_cores;
  CPU_ZERO(&server_cores);
  ::sched_getaffinity(0, sizeof server_cores, &server_cores);
  server::Runtime runtime(
      server::RuntimeOptions{env_unsigned("BENCH_IO_THREADS"), env_unsigned("BENCH_BLOCKING_THREADS")});
  auto routes = std::make_shared<const server::http::Router>(bench_routes(*pool));
  auto plain = server::http::Server::listen(runtime, routes, "127.0.0.1", 0);
  if (!plain) return std::fprintf(stderr, "listen: %s\n", plain.error().c_str()), 1;
  auto secure = server::http::Server::listen(runtime, routes, "127.0.0.1", 0, server::http::ServerOptions{.tls = *tls});
  if (!secure) return std::fprintf(stderr, "listen: %s\n", secure.error().c_str()), 1;

  if (std::getenv("BENCH_HOLD")) {
    // Serves until standard input closes, so that perf or strace can watch the
    // server side of requests sent by hand.
    std::printf("http %u\nhttps %u\n%s\n", (*plain)->port(), (*secure)->port(), bearer.c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }

  const std::string load_average = bench::run("cut -d' ' -f1-3 /proc/loadavg");

  // The runs that are compared take turns, and each keeps its median: on a
  // machine that is busy with other work the ratios then compare like with like.
  std::vector<HealthLeg> health_legs, health_tls_legs;
  std::vector<double> read_runs, read_tls_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    health_legs.push_back(health_leg("http", (*plain)->port(), seconds, connections, load));
    health_tls_legs.push_back(health_leg("https", (*secure)->port(), seconds, connections, load));
  }
  // The reads and pgbench: every process anywhere again (see above).
  bench::unpin_threads(all_cores);
  const bench::LoadCores anywhere;
  for (int round = 0; round < kRounds; ++round) {
    read_tls_runs.push_back(wrk("https", (*secure)->port(), "/bench/read", bearer, seconds, connections, anywhere));
    direct_runs.push_back(pgbench(**cluster, *db, claims_text, seconds, PgbenchMode::OneStatementAtATime, anywhere));
    read_runs.push_back(wrk("http", (*plain)->port(), "/bench/read", bearer, seconds, connections, anywhere));
  }
  auto rate = [](const HealthLeg& leg) { return leg.rate; };
  auto server_busy = [](const HealthLeg& leg) { return leg.server_cores; };
  auto wrk_busy = [](const HealthLeg& leg) { return leg.wrk_cores; };
  auto server_us = [](const HealthLeg& leg) { return leg.server_us_a_request(); };
  double health = median_of(health_legs, rate);
  double health_tls = median_of(health_tls_legs, rate);
  double health_us = median_of(health_legs, server_us);
  double health_tls_us = median_of(health_tls_legs, server_us);
  double read = median(read_runs);
  double read_tls = median(read_tls_runs);
  double direct = median(direct_runs);
  double read_edge_commit =
      wrk("https", (*secure)->port(), "/bench/read-then-commit", bearer, seconds, connections, anywhere);
  double pipelined = pgbench(**cluster, *db, claims_text, seconds, PgbenchMode::PipelinedPrepared, anywhere);

  std::printf("cores                          %u (load average at start %s)\n", std::thread::hardware_concurrency(),
              load_average.substr(0, load_average.find('\n')).c_str());
  std::printf("/health: wrk on cores          %s(%u threads), the server on the others; reads: anywhere\n",
              load.taskset.empty() ? "anywhere " : load.taskset.c_str(), load.threads);
  std::printf("wrk connections                %d (keep-alive), %d s per run, medians of %d\n", connections, seconds,
              kRounds);
  const int server_core_count = CPU_COUNT(&server_cores);
  std::printf(
      "GET /health, http              %10.0f requests/s (busy: server %.1f of %d cores, wrk %.1f of %u; "
      "server %.1f us a request)\n",
      health, median_of(health_legs, server_busy), server_core_count, median_of(health_legs, wrk_busy), load.threads,
      health_us);
  std::printf(
      "GET /health, https             %10.0f requests/s (busy: server %.1f of %d cores, wrk %.1f of %u; "
      "server %.1f us a request)\n",
      health_tls, median_of(health_tls_legs, server_busy), server_core_count, median_of(health_tls_legs, wrk_busy),
      load.threads, health_tls_us);
  std::printf("GET one row via begin_as, http %10.0f requests/s (API pool of %zu, 1 round trip)\n", read,
              kPoolConnections);
  std::printf("GET one row via begin_as, https%10.0f requests/s\n", read_tls);
  std::printf("  the same, edge commits, https%10.0f requests/s (one run, 2 round trips)\n", read_edge_commit);
  std::printf("pgbench, same transaction      %10.0f transactions/s (%zu clients, 4 round trips)\n", direct,
              kPoolConnections);
  std::printf("  the same pipelined, prepared %10.0f transactions/s (one run, 1 round trip)\n", pipelined);
  std::printf("ratio /health https / http     %10.2f (target 0.85 or more)\n", ratio(health_tls, health));
  std::printf("  server CPU a request, http / https %4.2f\n", ratio(health_us, health_tls_us));
  std::printf("ratio read https / http        %10.2f\n", ratio(read_tls, read));
  std::printf("ratio read http / pgbench      %10.2f\n", ratio(read, direct));
  std::printf("ratio read https / pgbench     %10.2f (target 0.90 or more)\n", ratio(read_tls, direct));
  std::printf("ratio read https / pipelined   %10.2f\n", ratio(read_tls, pipelined));
  return health > 0 && health_tls > 0 && read > 0 && read_tls > 0 && direct > 0 ? 0 : 1;
}
