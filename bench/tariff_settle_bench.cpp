// Settling the commissions of 1,000 referred visits at a time against
// PostgreSQL's own client: ten desks each post five settlements of their own
// fresh visits through the server's own route table (the desk adapter, the
// token, begin_as, the caller's read, the one settlement statement, the audit
// row in its savepoint, the commit, the reply's JSON), and `pgbench` runs the
// settlement statement itself on as many fresh batches with as many clients,
// each in a transaction under the caller's settings. Every visit is owed again
// before each run, so both sides pay 1,000 visits per request. The figure is
// their ratio.
//
//   tariff_settle_bench

#include "../libs/zizo-server/src/desk/tariff/commission_commands.hpp"
#include "desk_query_bench.hpp"
#include "zizo/testing/loopback_client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zizo;

constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
// Seeded below as the clinic's admin, then put into both the desks' token and pgbench's caller
// settings, so the two sides act as the same user.
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
// Clients times settlements gives 50 batches per run. The seed makes kBatch visits for each of
// them, 50,000 at a batch of 1000, and pgbench gets the same two numbers as -c and -t, so a change
// here carries through to both sides.
constexpr int kClients = 10;
constexpr int kPerClient = 5;
const int kBatch = zizo::bench::sized(1000, 50);
const int kRounds = zizo::bench::sized(3, 1);

// Visit ids run from 1 without gaps, which lets a batch number alone determine its visits. The
// sequence needs minvalue 0 because batches count from 0 and an ascending sequence otherwise
// starts at 1. The grant is for zizo_api, the user pgbench connects as.
constexpr std::string_view kSeed =
    "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');"
    "insert into auth.users (id, email) values ('{1}', 'admin@clinic.test');"
    "insert into public.profiles (id, organization_id, role, full_name, email)"
    " values ('{1}', '{0}', 'admin', 'ngozi eze', 'admin@clinic.test');"
    "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
    " registered_at, commission_assigned, commission_amount)"
    " select n, '{0}', 'S-' || lpad(n::text, 6, '0'), 'Adaeze', 'Okafor', '34y', 'Female', '08030000000',"
    " timestamptz '2025-01-01' + n * interval '1 minute', true, 300 from generate_series(1, {2}) n;"
    "create sequence public.bench_settle_batch minvalue 0 start 0;"
    "grant usage on sequence public.bench_settle_batch to zizo_api;"
    "analyze;";

// Every visit owed again, and the batches counted from the first.
constexpr std::string_view kReset =
    "update public.patients set commission_status = null, commission_paid_at = null, commission_paid_notes = null;"
    "select setval('public.bench_settle_batch', 0, false);";

// Builds the command for one batch, whose visits are batch * kBatch + 1 up to batch * kBatch +
// kBatch: at 1000 per batch, batch 2 covers 2001 to 3000. Each visit is paired with 30000, a
// hundred times the 300 seeded in commission_amount, so the two amounts have to change together.
std::string settle_body(int batch) {
  std::string visits;
  for (int n = 1; n <= kBatch; ++n)
    fmt::format_to(std::back_inserter(visits), "{}[{},30000]", n == 1 ? "" : ",", batch * kBatch + n);
  // Doubled braces are literal ones to fmt; the single {} takes the visit pairs.
  return fmt::format(R"({{"command":"tariff","tariff":{{"tariff_command":"settle_commissions","visits":[{}],)"
                     R"("reference":"BENCH","label":""}}}})",
                     visits);
}

// Settlements per second through the server; 0 when one of them did not pay
// its whole batch.
double desk_rate(std::uint16_t port, const std::string& token) {
  // All bodies are built before the clock starts, so formatting them is not timed.
  std::vector<std::vector<std::string>> bodies(kClients);
  for (int client = 0; client < kClients; ++client)
    for (int i = 0; i < kPerClient; ++i) bodies[client].push_back(settle_body(client * kPerClient + i));
  std::atomic<int> failed = 0;
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> desks;
  for (int client = 0; client < kClients; ++client) {
    // The client number is captured by value because the loop goes on changing it while the thread
    // runs. The rest is captured by reference and outlives the threads, which are joined below;
    // the failure count is the only thing they write in common, hence atomic.
    desks.emplace_back([&, client] {
      testing::LoopbackClient connection(port);
      for (const auto& body : bodies[client]) {
        auto request = testing::make("POST", "/api/v1/command", body);
        request.headers.set("authorization", "Bearer " + token);
        request.headers.set("content-type", "application/json");
        auto answer = connection.send(request);
        // Status 200 alone is not enough: the reply must also carry an empty failed list.
        if (answer.status != 200 || answer.body.find(R"("failed":[])") == std::string::npos) ++failed;
      }
    });
  }
  for (auto& desk : desks) desk.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (failed > 0) std::fprintf(stderr, "desk: %d settlements did not pay their batch\n", failed.load());
  return failed > 0 ? 0 : kClients * kPerClient / took.count();
}

double pgbench_rate(testing::PgCluster& cluster, const std::string& database, const std::string& script) {
  bench::TempFile file("settle.sql", script);
  // Standard error is merged into the output so that pgbench's own message can be printed when no
  // rate is found.
  auto out =
      bench::run(fmt::format("'{}' -n -M extended -c {} -j {} -t {} -f '{}' -h 127.0.0.1 -p {} -U zizo_api '{}' 2>&1",
                             (cluster.bin_dir() / "pgbench").string(), kClients, kClients / 2, kPerClient,
                             file.path().string(), cluster.port(), database));
  auto tps = bench::number_after(out, R"(tps = ([0-9.]+) \(without initial connection time\))");
  if (tps == 0) std::fprintf(stderr, "pgbench: %s\n", out.c_str());
  return tps;
}

// False when no connection could be leased or the script failed; main then stops rather than time
// visits already paid.
bool reset(bench::BenchDatabase& database) {
  auto lease = database.admin->acquire();
  return lease && (*lease)->exec_script(kReset);
}

}  // namespace

int main() {
  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(
      **cluster, fmt::format(fmt::runtime(kSeed), kOrg, kUser, kClients * kPerClient * kBatch));
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, database->name);
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;
  auto claims = bench::desk_claims(kUser);
  auto token = bench::desk_token(claims);

  // The same id range as settle_body, computed in SQL from pgbench's batch variable: batch 3 of
  // 1000 gives 3001 to 4000.
  auto ids =
      fmt::format("cast(array(select generate_series(:batch * {0} + 1, :batch * {0} + {0})) as bigint[])", kBatch);
  // The batch is drawn before begin, and \gset stores it as the variable used in the id range.
  // Concurrent clients get different numbers from nextval, so the 50 transactions take batches 0
  // to 49 once each.
  auto script = fmt::format("select nextval('public.bench_settle_batch') as batch \\gset\nbegin;\n{}\n{}\ncommit;\n",
                            bench::caller_settings(claims, kUser),
                            bench::pgbench_statement(std::string(server::desk::tariff::kSettleCommissions),
                                                     {{"$1", ids}, {"$2", "'BENCH'"}}));

  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    if (!reset(*database)) return std::fprintf(stderr, "reset failed\n"), 1;
    desk_runs.push_back(desk_rate((*served)->port(), token));
    // The desks have just paid the very visits pgbench is about to settle, and the sequence must
    // be back at 0, or its batches would run past the seeded ids.
    if (!reset(*database)) return std::fprintf(stderr, "reset failed\n"), 1;
    direct_runs.push_back(pgbench_rate(**cluster, database->name, script));
  }
  double desk = bench::median(desk_runs);
  double direct = bench::median(direct_runs);

  std::printf("cores                                 %u\n", std::thread::hardware_concurrency());
  std::printf("settlements                           %d desks x %d, %d visits each, median of %d\n", kClients,
              kPerClient, kBatch, kRounds);
  std::printf("POST /api/v1/command {settle}         %10.1f settlements/s (API pool of %zu)\n", desk,
              bench::kApiPoolConnections);
  std::printf("pgbench, the settlement statement     %10.1f settlements/s (%d clients)\n", direct, kClients);
  std::printf("ratio desk / pgbench                  %10.2f\n", bench::ratio(desk, direct));
  return desk > 0 && direct > 0 ? 0 : 1;
}
