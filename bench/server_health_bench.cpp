// Requests per second of the HTTP server against PostgreSQL's own client:
// `wrk` drives /health and a one-row read through begin_as over many keep-alive
// connections, over plain HTTP and over HTTPS (the server ending TLS itself, as
// a workstation's HTTPS port does), and `pgbench` runs the same SQL transaction
// on the same database with as many clients as the API pool has connections.
// The figures are ratios in one run: HTTPS against plain HTTP (the cost of
// TLS), and the read against pgbench (the cost of HTTP, tokens and the pool
// around the transaction). The pool runs with production's options, its
// check before each hand-out included.
//
//   server_health_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.
// BENCH_HOLD=1 prints the ports and the bearer header and serves until standard
// input closes, for watching one request with strace or perf.

#include "zizo/api/json/write.hpp"
#include "zizo/embedded.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/http/tls.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/tls_certificate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
namespace fs = std::filesystem;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kHealthRounds = 3;
constexpr std::string_view kRead = "select name from public.bench_rows where id = $1";

// Runs a command and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

double number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stod(m[1]);
}

unsigned env_unsigned(const char* name) {
  const char* text = std::getenv(name);
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
}

struct Database {
  std::string name;
  std::string api_conninfo;
};

std::expected<Database, std::string> prepare(testing::PgCluster& cluster) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Connection::open(cluster.conninfo(*name));
  if (!admin) return std::unexpected(admin.error().message);
  auto compat = std::string(zizo::embedded::find("sql/compat.sql").value_or(""));
  if (auto ok = admin->exec_script(compat); !ok) return std::unexpected("compat.sql: " + ok.error().message);
  auto table = admin->exec_script(
      "create table public.bench_rows (id int8 primary key, name text not null);"
      "insert into public.bench_rows select n, 'patient ' || n from generate_series(1, 1000) n;"
      "alter table public.bench_rows enable row level security;"
      "create policy bench_read on public.bench_rows for select to authenticated using (auth.uid() is not null);"
      "grant select on public.bench_rows to authenticated;");
  if (!table) return std::unexpected(table.error().message);
  return Database{*name, cluster.conninfo(*name) + " user=zizo_api"};
}

server::http::Router bench_routes(std::shared_ptr<server::db::Pool> pool) {
  server::http::Router routes = server::router(std::make_shared<server::AppState>());
  server::http::Router reads;
  reads.route(
      "/bench/read", {"GET"},
      [pool](server::http::Request& request) {
        auto caller = server::caller_from_headers(kSecret, request.headers);
        if (!caller) return caller.error().into_response();
        auto tx = server::begin_as(*pool, *caller);
        if (!tx) return server::internal_error(tx.error()).into_response();
        auto rows = tx->query(kRead, std::int64_t{42});
        if (!rows || rows->rows() != 1) return server::internal_error_from_text("bench: read failed").into_response();
        std::string name(rows->row(0).text(0));
        if (auto done = tx->commit(); !done) return server::internal_error(done.error()).into_response();
        return server::http::text_response(200, std::move(name), "text/plain");
      },
      server::http::Mode::Blocking);
  routes.merge(std::move(reads));
  return routes;
}

double wrk(std::string_view scheme, std::uint16_t port, std::string_view path, const std::string& header, int seconds,
           int connections) {
  auto threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  auto out = run(fmt::format("wrk -t{} -c{} -d{}s --latency {} '{}://127.0.0.1:{}{}' 2>&1", threads, connections,
                             seconds, header.empty() ? "" : "-H '" + header + "'", scheme, port, path));
  auto errors = number_after(out, R"(Non-2xx or 3xx responses: (\d+))");
  if (errors > 0)
    std::fprintf(stderr, "wrk %.*s %.*s: %.0f failed answers\n", int(scheme.size()), scheme.data(), int(path.size()),
                 path.data(), errors);
  auto rate = number_after(out, R"(Requests/sec:\s+([0-9.]+))");
  if (rate == 0) std::fprintf(stderr, "wrk: %s\n", out.c_str());
  return rate;
}

double pgbench(testing::PgCluster& cluster, const Database& db, const std::string& claims, int seconds) {
  auto script = fs::temp_directory_path() / fmt::format("zizo-bench-{}.sql", ::getpid());
  {
    std::ofstream out(script);
    out << "begin;\n"
        << "select set_config('role', 'authenticated', true), set_config('request.jwt.claims', '" << claims
        << "', true), set_config('request.jwt.claim.sub', '" << kUser
        << "', true), set_config('request.jwt.claim.role', 'authenticated', true), "
           "set_config('statement_timeout', '20s', true);\n"
        << "select name from public.bench_rows where id = 42;\n"
        << "commit;\n";
  }
  fs::permissions(script, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto out = run(fmt::format("'{}' -n -M extended -c {} -j {} -T {} -f '{}' -h 127.0.0.1 -p {} -U zizo_api '{}' 2>&1",
                             (cluster.bin_dir() / "pgbench").string(), kPoolConnections, kPoolConnections / 2, seconds,
                             script.string(), cluster.port(), db.name));
  fs::remove(script);
  auto tps = number_after(out, R"(tps = ([0-9.]+) \(without initial connection time\))");
  if (tps == 0) std::fprintf(stderr, "pgbench: %s\n", out.c_str());
  return tps;
}

double ratio(double part, double whole) { return whole > 0 ? part / whole : 0.0; }

double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;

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

  // Plain and TLS take turns, and each keeps its median: on a machine that is
  // busy with other work the ratio then compares like with like.
  std::vector<double> health_runs, health_tls_runs;
  for (int round = 0; round < kHealthRounds; ++round) {
    health_runs.push_back(wrk("http", (*plain)->port(), "/health", "", seconds, connections));
    health_tls_runs.push_back(wrk("https", (*secure)->port(), "/health", "", seconds, connections));
  }
  double health = median(health_runs);
  double health_tls = median(health_tls_runs);
  double read = wrk("http", (*plain)->port(), "/bench/read", bearer, seconds, connections);
  double read_tls = wrk("https", (*secure)->port(), "/bench/read", bearer, seconds, connections);
  double direct = pgbench(**cluster, *db, claims_text, seconds);

  std::printf("cores                          %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("GET /health, http              %10.0f requests/s (median of %d)\n", health, kHealthRounds);
  std::printf("GET /health, https             %10.0f requests/s (median of %d)\n", health_tls, kHealthRounds);
  std::printf("GET one row via begin_as, http %10.0f requests/s (API pool of %zu)\n", read, kPoolConnections);
  std::printf("GET one row via begin_as, https%10.0f requests/s\n", read_tls);
  std::printf("pgbench, same transaction      %10.0f transactions/s (%zu clients)\n", direct, kPoolConnections);
  std::printf("ratio /health https / http     %10.2f (target 0.80 or more)\n", ratio(health_tls, health));
  std::printf("ratio read https / http        %10.2f\n", ratio(read_tls, read));
  std::printf("ratio read http / pgbench      %10.2f\n", ratio(read, direct));
  std::printf("ratio read https / pgbench     %10.2f\n", ratio(read_tls, direct));
  return health > 0 && health_tls > 0 && read > 0 && read_tls > 0 && direct > 0 ? 0 : 1;
}
