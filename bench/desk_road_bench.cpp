// A paired desk's road through the workstation's HTTPS application against
// PostgreSQL's own client. `wrk` posts as a desk with its desk cookie and its
// user's token over HTTPS (the TLS the workstation ends itself, the desk
// guard, the desk adapter, begin_as, the handler, the commit, the answer's
// JSON): the wallet desk read, and a deposit to one of sixteen wallets in
// turn. `pgbench` runs the same transactions (the caller's settings, the
// handler's statements, the commit), one statement per round trip, with as
// many clients as the API pool has connections. The figures are each road's
// ratio to its pgbench run; each pair takes turns and keeps its median.
//
//   desk_road_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "desk_query_bench.hpp"
#include "zizo/server/desk/wallet_sql.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/tls_certificate.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/desks/routes.hpp"
#include "zizo/workstation/serve/listeners.hpp"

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
using bench::pgbench_statement;
using bench::ratio;

// Bound into the seed, and again into the deposit script, where the JSON rows carry it as
// organization_id; both must name the clinic that owns the wallets.
constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";
// The seed makes this id a receptionist's profile, and the token's claims and pgbench's settings
// are built from the same constant, so both roads act as one user.
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000d1";
constexpr std::size_t kAdminConnections = 4;  // the workstation's admin pool
// Wallets are numbered 1 to kWallets, wallet n is owned by visit n, and visits up to 3 * kWallets
// are charged to wallet id % kWallets + 1: visits 15, 31 and 47 go to wallet 16, visit 16 to
// wallet 1. The seed makes 200 visits, so 66 wallets (198 visits) is the most that still gives
// three to each.
constexpr int kWallets = 16;
const int kRounds = zizo::bench::sized(3, 1);
// Early enough to let in every seeded visit, the oldest being registered 200 hours before the
// seeding. desk_read_statements spells out the same instant with its colons escaped, so a change
// here must be made there too.
constexpr std::string_view kSince = "2000-01-01T00:00:00Z";

// A clinic with its receptionist, 200 visits, sixteen wallets each owned by a
// visit and charged to by three, and the desk the requests come from.
constexpr std::string_view kSeed = R"sql(
  insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');
  insert into auth.users (id, email) values ('{1}', 'desk@clinic.test');
  insert into public.profiles (id, organization_id, role, full_name, email)
  values ('{1}', '{0}', 'reception', 'Desk One', 'desk@clinic.test');
  insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, registered_at)
  select n, '{0}', 'S-' || n, 'Ada' || n, 'Obi', '34', 'F', '08031234567', now() - n * interval '1 hour'
  from generate_series(1, 200) n;
  insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, credit_limit, type)
  select md5('wallet-' || n)::uuid, '{0}', 'Wallet ' || n, n, 0, 0, 'family' from generate_series(1, {2}) n;
  update public.patients set billing_account_id = md5('wallet-' || (id % {2} + 1))::uuid where id <= 3 * {2};
  insert into public.zizo_desks (organization_id, name, key_sha256) values ('{0}', 'Front desk', '{3}');
)sql";

// The wallet desk read's statements as its handler sends them.
std::string desk_read_statements() {
  using server::desk::account_select_list;
  using server::desk::wallet_visit_select;
  // The visits owning the wallets, as a PostgreSQL array literal for any($1). The seed gives
  // wallet n to visit n, so the ids are simply 1 to 16: '{1,2,...,16}'::bigint[].
  std::string owners = "'{";
  for (int n = 1; n <= kWallets; ++n) owners += (n > 1 ? "," : "") + std::to_string(n);
  owners += "}'::bigint[]";
  // The colons of the time would be pgbench's variables.
  const std::string since = "E'2000-01-01T00\\x3a00\\x3a00Z'";
  // Each piece is passed without its final semicolon, because pgbench_statement adds one after
  // putting in the literals and turning line breaks into spaces. It replaces every occurrence of a
  // parameter, which the second statement needs, having $1 twice.
  std::string script;
  for (auto statement : {
           pgbench_statement(account_select_list("organization_id = get_my_org_id()") + " order by name asc", {}),
           pgbench_statement(
               wallet_visit_select("p.registered_at >= $1::timestamptz or exists (select 1 from patient_tests t "
                                   "where t.patient_id = p.id\nand t.status = 'completed' and t.completed_at >= "
                                   "$1::timestamptz)"),
               {{"$1", since}}),
           pgbench_statement(wallet_visit_select("p.billing_account_id is not null"), {}),
           pgbench_statement("select id::text, full_name, role from profiles where id = auth.uid()", {}),
           pgbench_statement("select coalesce(name, ''), letterhead_line2, address, phone, email, letterhead_html\n"
                             "from organizations where id = get_my_org_id()",
                             {}),
           pgbench_statement(wallet_visit_select("p.id = any($1)"), {{"$1", owners}}),
       })
    script += statement + "\n";
  return script;
}

// A deposit's statements as its handler sends them, to the wallet :w.
std::string deposit_statements(std::string_view clinic) {
  // \set draws one wallet for each transaction, and :w then names that same wallet in the account
  // read, the account row and the transaction row. The expression md5('wallet-' || :w) has to
  // match the seed's, or no wallet is found. A \set command runs to the end of its line, so the
  // line break after it must stay.
  return fmt::format(
      "\\set w random(1, {0})\n"
      "select get_my_org_id()::text as org_id, (select full_name from profiles where id = auth.uid()) as full_name;\n"
      "{1}\n"
      "select deposit_to_wallet(jsonb_build_object('id', md5('wallet-' || :w)::uuid, 'organization_id', '{2}', "
      "'amount', 100, 'updated_at', now()), jsonb_build_object('id', gen_random_uuid(), 'organization_id', '{2}', "
      "'billing_account_id', md5('wallet-' || :w)::uuid, 'patient_id', null, 'type', 'deposit', 'amount', 100, "
      "'description', 'Top-up deposit', 'payment_method', 'cash', 'created_by', 'Desk One', 'created_at', now()));\n",
      kWallets,
      pgbench_statement(server::desk::account_select_list("id = zizo_uuid($1)"),
                        {{"$1", "md5('wallet-' || :w)::uuid::text"}}),
      clinic);
}

// Requests per second of `bodies` posted in turn to `path` as the desk.
double wrk_desk(std::uint16_t port, std::string_view path, const std::string& token, const std::string& cookie,
                const std::vector<std::string>& bodies, int seconds, int connections) {
  // Each body becomes a Lua string in single quotes, so it may hold no single quote, and a
  // backslash would be read as an escape. The comma after the last one is allowed in a Lua table.
  std::string body_list;
  for (const auto& body : bodies) body_list += fmt::format("'{}',", body);
  // Doubled braces come out of fmt as single ones. Lua tables count from 1, hence the + 1: with
  // sixteen bodies turn 1 sends body 2 and turn 16 sends body 1, while a single body is sent each
  // time. Each wrk thread has its own Lua state, so turns are counted per thread. The headers are
  // the same for all requests and are built once.
  bench::TempFile script("desk-road.lua", fmt::format(R"lua(
local bodies = {{{}}}
local turn = 0
local headers = {{}}
headers["Authorization"] = "Bearer {}"
headers["Cookie"] = "{}"
headers["Content-Type"] = "application/json"
headers["Accept"] = "application/json"
request = function()
  turn = turn + 1
  return wrk.format("POST", "{}", headers, bodies[turn % #bodies + 1])
end
)lua",
                                                      body_list, token, cookie, path));
  // The URL gives wrk the scheme, host and port to connect to; the path of each request is the one
  // the script passes to wrk.format. The script object stays in scope until the run has returned.
  return bench::wrk(fmt::format("https://127.0.0.1:{}{}", port, path), fmt::format("-s '{}'", script.path().string()),
                    seconds, connections);
}

}  // namespace

// Sets up the database, the server and the credentials, then measures the read pair and the
// deposit pair one after the other. A failed step of the setup ends the program with status 1 and
// a line on stderr, before any figure is printed.
int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  // The comma operator prints the message first and then makes 1 the value returned.
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  // The desk's key has two forms: the seed stores only its SHA-256 in zizo_desks, while the cookie
  // carries the key itself. It is made before the database because the hash is part of the seed.
  std::string key = server::tokens::random_hex(32);
  // The arguments fill {0} to {3} of kSeed in this order. With fmt::runtime a placeholder without
  // its argument throws when the program runs instead of failing to compile.
  auto database = bench::migrated_database(
      **cluster, fmt::format(fmt::runtime(kSeed), kClinic, kUser, kWallets, server::tokens::sha256_hex(key)));
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  // This pool goes to the desk and setup states; the API pool below goes to the application state.
  auto admin = server::db::Pool::open((*cluster)->conninfo(database->name), {.max_connections = kAdminConnections});
  if (!admin) return std::fprintf(stderr, "admin pool: %s\n", admin.error().message.c_str()), 1;
  // Connects as zizo_api, the role the pgbench runs also use, with as many connections as pgbench
  // gets clients, so neither side has an advantage in role or parallelism.
  auto api = server::db::Pool::open((*cluster)->conninfo(database->name) + " user=zizo_api",
                                    {.max_connections = bench::kApiPoolConnections});
  if (!api) return std::fprintf(stderr, "api pool: %s\n", api.error().message.c_str()), 1;

  auto state = std::make_shared<server::AppState>();
  state->signing_secret = std::string(bench::kBenchSecret);
  state->pool = *api;
  // Declared before the server so that it is destroyed after it: locals go in reverse order, and
  // the server runs on this runtime. The setup state also points at its pools.
  server::Runtime runtime(
      server::RuntimeOptions{bench::env_unsigned("BENCH_IO_THREADS"), bench::env_unsigned("BENCH_BLOCKING_THREADS")});
  workstation::desks::DesksState desks{.admin = *admin,
                                       .ca_pem = std::make_shared<const std::string>(),
                                       .tries = std::make_shared<workstation::desks::PairingAttempts>(),
                                       .tls_port = 0};
  // Shares the PairingAttempts object with the desks state. The blocking and slow pools are plain
  // pointers into the runtime, which must outlive the routes. Names under .invalid never resolve,
  // so the cloud address leads nowhere.
  workstation::setup::SetupState setup{.admin = *admin,
                                       .cloud_url = "https://cloud.invalid",
                                       .blocking = &server::blocking_pool(runtime),
                                       .slow = &server::slow_pool(runtime),
                                       .tries = desks.tries};
  // Declared outside the try block because the server has to live through all the runs. The setup
  // state is moved into the routes and is not to be used afterwards.
  std::unique_ptr<testing::LoopbackServer> served;
  try {
    served = std::make_unique<testing::LoopbackServer>(
        runtime, workstation::serve::https_routes(desks, std::move(setup), state), testing::self_signed_certificate());
  } catch (const std::runtime_error& failed) {
    return std::fprintf(stderr, "server: %s\n", failed.what()), 1;
  }

  // One set of claims serves both sides: it is signed into the token here and written into
  // pgbench's caller settings below.
  auto claims = bench::desk_claims(kUser);
  auto token = bench::desk_token(claims);
  auto cookie = fmt::format("{}={}", workstation::desks::kCookieName, key);
  // A list of one, since wrk_desk takes its bodies in turn.
  const std::vector<std::string> reads{
      fmt::format(R"({{"query":"wallet","wallet":{{"wallet_query":"desk","since":"{}"}}}})", kSince)};
  std::vector<std::string> deposits;
  {
    // The ids are computed from the wallets' names by the same md5 expression as in the seed,
    // which gives them in the text form the command's account_id takes.
    auto connection = server::db::Connection::open((*cluster)->conninfo(database->name));
    if (!connection) return std::fprintf(stderr, "connection: %s\n", connection.error().message.c_str()), 1;
    auto ids = connection->query(
        fmt::format("select md5('wallet-' || n)::uuid::text from generate_series(1, {}) n order by n", kWallets));
    // A shorter list would spread the deposits over fewer wallets than pgbench draws from and than
    // the figures state.
    if (!ids || ids->rows() != kWallets) return std::fprintf(stderr, "wallets unread\n"), 1;
    for (auto row : *ids)
      deposits.push_back(fmt::format(R"({{"command":"wallet","wallet":{{"wallet_command":"deposit","account_id":"{}",)"
                                     R"("amount":10000,"notes":"","method":"cash"}}}})",
                                     row.text(0)));
  }
  // Both scripts start with these settings inside their transaction, so pgbench sets them anew
  // each time round, as part of the work measured.
  const std::string settings = bench::caller_settings(claims, kUser);
  const std::string read_script = fmt::format("begin;\n{}\n{}commit;\n", settings, desk_read_statements());
  const std::string deposit_script = fmt::format("begin;\n{}\n{}commit;\n", settings, deposit_statements(kClinic));

  // Taken before the first run, so that it shows how busy the machine already was and not the load
  // of the runs themselves. The three fields are the averages over 1, 5 and 15 minutes.
  const std::string load = bench::run("cut -d' ' -f1-3 /proc/loadavg");
  std::vector<double> read_runs, read_direct_runs, deposit_runs, deposit_direct_runs;
  // wrk and pgbench run one after the other, never at once, so they do not compete for the cores,
  // and a slow spell of the machine is likelier to touch both sides.
  for (int round = 0; round < kRounds; ++round) {
    read_runs.push_back(wrk_desk(served->port(), "/api/v1/query", token, cookie, reads, seconds, connections));
    read_direct_runs.push_back(
        bench::pgbench(**cluster, database->name, "zizo_api", read_script, bench::kApiPoolConnections, seconds));
  }
  // The deposits wait until all read rounds are over, so every read round sees the wallets as the
  // seed left them.
  for (int round = 0; round < kRounds; ++round) {
    deposit_runs.push_back(wrk_desk(served->port(), "/api/v1/command", token, cookie, deposits, seconds, connections));
    deposit_direct_runs.push_back(
        bench::pgbench(**cluster, database->name, "zizo_api", deposit_script, bench::kApiPoolConnections, seconds));
  }
  // Each series gets its own median, so the two figures in a ratio may come from different rounds.
  double read = median(read_runs);
  double read_direct = median(read_direct_runs);
  double deposit = median(deposit_runs);
  double deposit_direct = median(deposit_direct_runs);

  // The load text is cut at its first line break; without one, find gives npos and substr keeps
  // the whole text.
  std::printf("cores                            %u (load average at start %s)\n", std::thread::hardware_concurrency(),
              load.substr(0, load.find('\n')).c_str());
  std::printf("wrk connections                  %d (keep-alive), %d s per run, medians of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/query {wallet desk} %10.0f requests/s over https through the guard (API pool of %zu)\n",
              read, bench::kApiPoolConnections);
  std::printf("pgbench, same transaction        %10.0f transactions/s (%zu clients)\n", read_direct,
              bench::kApiPoolConnections);
  std::printf("POST /api/v1/command {deposit}   %10.0f requests/s over https through the guard, %d wallets\n", deposit,
              kWallets);
  std::printf("pgbench, same transaction        %10.0f transactions/s (%zu clients)\n", deposit_direct,
              bench::kApiPoolConnections);
  // Below 1 the HTTPS road is the slower side: 3000 requests/s against 6000 transactions/s gives
  // 0.50.
  std::printf("ratio wallet desk read / pgbench %10.2f\n", ratio(read, read_direct));
  std::printf("ratio deposit / pgbench          %10.2f\n", ratio(deposit, deposit_direct));
  // The figures are printed in any case, but a median of zero on any of the four sides makes the
  // status 1. A single failed run among three need not: 0, 900 and 950 have the median 900.
  return read > 0 && read_direct > 0 && deposit > 0 && deposit_direct > 0 ? 0 : 1;
}
