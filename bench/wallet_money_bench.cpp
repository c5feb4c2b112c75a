// Sixteen desks moving money through one wallet against PostgreSQL's own
// client: `wrk` posts deposits and wallet charges in turn to /api/v1/command,
// each connection's requests signed for a desk in turn, through the server's
// own route table (the desk adapter, the token, begin_as, the caller's read,
// the wallet read, the one call of deposit_to_wallet or
// log_external_department_charge under the wallet's row lock, the commit, the
// reply's JSON). `pgbench` calls deposit_to_wallet on the same wallet with
// sixteen clients, each call in its own transaction under a desk's settings.
// Both queue on the one row lock, so the figure, their ratio, is what the
// desk's road costs on top of the lock.
//
//   wallet_money_bench [seconds per run, default 10]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "desk_command_bench.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"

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
using bench::replace_all;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kWallet = "0190f0c2-7e4b-7000-8000-0000000000a1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kDesks = 16;
const int kRounds = zizo::bench::sized(3, 1);

// Besides the clinic and its desks: the visit that owns the company wallet
// and is charged, and the wallet with room for every charge.
constexpr std::string_view kSeed = R"sql(
  insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)
  values (1, '{0}', 'S-1', 'Ada', 'Obi', '34', 'F', '08031234567');
  insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit, type)
  values ('{1}', '{0}', 'Zenith Staff', 1, 0, 1000000000, 'corporate');
)sql";

constexpr std::string_view kDeposit =
    R"({"command":"wallet","wallet":{"wallet_command":"deposit","account_id":"@wallet","amount":10000,"notes":"",)"
    R"("method":"cash"}})";
constexpr std::string_view kCharge =
    R"({"command":"wallet","wallet":{"wallet_command":"charge","account_id":"@wallet","patient_id":"1",)"
    R"("department":"pharmacy","receipt_number":"R-1","amount":10000,"method":"wallet","description":""}})";

// One deposit as a desk's transaction; @claims and @sub stand for the
// caller's literals.
constexpr std::string_view kPgbenchScript = R"sql(begin;
select set_config('role', 'authenticated', true), set_config('request.jwt.claims', @claims, true), set_config('request.jwt.claim.sub', @sub, true), set_config('request.jwt.claim.role', 'authenticated', true), set_config('statement_timeout', '20s', true);
select deposit_to_wallet(jsonb_build_object('id', '@wallet', 'organization_id', '@clinic', 'amount', 100, 'updated_at', now()), jsonb_build_object('id', gen_random_uuid(), 'organization_id', '@clinic', 'billing_account_id', '@wallet', 'patient_id', null, 'type', 'deposit', 'amount', 100, 'description', 'Top-up deposit', 'payment_method', 'cash', 'created_by', 'Desk 1', 'created_at', now()));
commit;
)sql";

double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& user, std::int64_t exp,
               int seconds) {
  std::string script(kPgbenchScript);
  replace_all(script, "@claims", "'" + bench::desk_claims(user, exp) + "'");
  replace_all(script, "@sub", "'" + user + "'");
  replace_all(script, "@wallet", std::string(kWallet));
  replace_all(script, "@clinic", std::string(kClinic));
  return bench::pgbench(cluster, database, "zizo_api", script, kDesks, seconds);
}

// The wallet's balance against the sum of its ledger, in naira.
std::string books(testing::PgCluster& cluster, const std::string& database) {
  auto connection = server::db::Connection::open(cluster.conninfo(database));
  if (!connection) return "unread";
  auto row = connection->query(
      fmt::format("select b.balance::text || ' / ' || coalesce(sum(t.amount), 0)::text from public.billing_accounts b"
                  " left join public.billing_ledger_transactions t on t.billing_account_id = b.id where b.id = '{}'"
                  " group by b.balance",
                  kWallet));
  return row && row->rows() == 1 ? std::string(row->row(0).text(0)) : "unread";
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database =
      bench::seeded_database(**cluster, kClinic, kDesks, fmt::format(fmt::runtime(kSeed), kClinic, kWallet));
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto users = bench::desk_ids(**cluster, *database, kDesks);
  if (users.size() != kDesks) return std::fprintf(stderr, "desks: %zu of %d\n", users.size(), kDesks), 1;

  auto served = bench::command_server(**cluster, *database, kSecret, kPoolConnections);
  if (!served) return std::fprintf(stderr, "%s\n", served.error().c_str()), 1;

  auto exp = server::tokens::unix_now() + 3600;
  auto tokens = bench::desk_tokens(kSecret, users, exp);
  std::vector<std::string> bodies{std::string(kDeposit), std::string(kCharge)};
  for (auto& body : bodies) replace_all(body, "@wallet", std::string(kWallet));

  // The two take turns, and each keeps its median: on a machine busy with
  // other work the ratio then compares like with like.
  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(bench::wrk_commands(served->port(), tokens, bodies, seconds, kDesks));
    direct_runs.push_back(pgbench(**cluster, *database, users.front(), exp, seconds));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                              %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                    %d desks (keep-alive), %d s per run, median of %d\n", kDesks, seconds,
              kRounds);
  std::printf("POST /api/v1/command {wallet}      %10.0f deposits and charges/s on one wallet (API pool of %zu)\n",
              desk, kPoolConnections);
  std::printf("pgbench, deposit_to_wallet         %10.0f deposits/s on the same wallet (%d clients)\n", direct, kDesks);
  std::printf("ratio desk money / pgbench         %10.2f\n", direct > 0 ? desk / direct : 0.0);
  std::printf("balance / ledger sum (naira)       %s\n", books(**cluster, *database).c_str());
  return desk > 0 && direct > 0 ? 0 : 1;
}
