// The administrator's two big reads against PostgreSQL's own client: `wrk`
// posts {"insight_query":"today"} and then {"insight_query":"performance"} to
// /api/v1/query through the server's own route table (the token, begin_as,
// the read with its merges, the commit, the answer's JSON), and `pgbench`
// runs the very statements the read sent, as the same role with the same
// settings, on the same database with as many clients as wrk has
// connections. The statements are recorded from the read itself (libpq's
// trace of one run), so the two cannot drift apart. Figures: the ratio of
// the two rates, the answer's size and the server process's peak resident
// memory while wrk runs.
//
// The clinic is synthetic and made by set-based SQL: BENCH_VISITS visits
// (default 200000) over the last BENCH_DAYS days (default 1826), two tests
// each, of which BENCH_UNFINISHED (default a quarter of the visits) are not
// completed; a payment for most visits, wallet rows, charges and staff.
//
//   insight_bench [seconds per run, default 10] [connections, default 4]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_support.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/caller.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/desk/insight.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::env_unsigned;
using bench::median;

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kAdmin = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
const int kRounds = zizo::bench::sized(3, 1);

struct Size {
  unsigned visits = zizo::bench::sized(200'000u, 2'000u);
  unsigned unfinished = zizo::bench::sized(50'000u, 500u);
  unsigned days = 1826;
};

// The clinic, in set-based statements run by the superuser with the row
// triggers off (no change log, no notifications): visit g is registered
// (visits - g) / visits of the span before now, so the newest is g = visits.
std::string seed_sql(const Size& size) {
  unsigned open_every = std::max(1u, 2 * size.visits / std::max(1u, size.unfinished));
  return fmt::format(R"sql(
set session_replication_role = replica;
insert into public.organizations (id, name, slug, letterhead_line2, address, phone)
  values ('{org}', 'Bench Diagnostics', 'bench', 'RC 123456', '1 Hospital Road', '08030000000');
insert into auth.users (id, email) values ('{admin}', 'admin@bench.test');
insert into public.profiles (id, organization_id, role, full_name, email)
  values ('{admin}', '{org}', 'admin', 'ngozi eze', 'admin@bench.test');
insert into auth.users (id, email)
  select md5('staff' || g)::uuid, 'staff' || g || '@bench.test' from generate_series(1, 24) g;
insert into public.profiles (id, organization_id, role, full_name, email, signature_url,
                             performance_commission_type, performance_commission_value)
  select md5('staff' || g)::uuid, '{org}', (array['reception', 'lab', 'lab_tech', 'radiology'])[g % 4 + 1],
         'Staff Member ' || g, 'staff' || g || '@bench.test', case when g % 3 = 0 then 'data:image/png;base64,x' end,
         (array['none', 'flat', 'percentage'])[g % 3 + 1], case when g % 3 = 0 then 0 else 5 end
    from generate_series(1, 24) g;
insert into public.referring_doctors (id, organization_id, name, is_active)
  select md5('doctor' || g)::uuid, '{org}', 'Dr Referrer ' || g, g % 7 <> 0 from generate_series(1, 60) g;
insert into public.referring_facilities (id, organization_id, name, is_active)
  select md5('facility' || g)::uuid, '{org}', 'Facility ' || g, g % 5 <> 0 from generate_series(1, 20) g;
insert into public.custom_tests (id, organization_id, name, department, category, specimen, is_active)
  select 'custom-' || g, '{org}', 'Custom test ' || g, case when g % 2 = 0 then 'lab' else 'radiology' end,
         'x', 'x', g % 6 <> 0 from generate_series(1, 30) g;
insert into public.invitations (organization_id, email, role, token)
  select '{org}', 'new' || g || '@bench.test', 'lab', 'bench-invite-' || g from generate_series(1, 5) g;
insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, registered_at,
                             payment_status, payment_method, commission_assigned, commission_status,
                             commission_amount, total_amount, discount_amount, net_amount, paid_amount, referred_by,
                             referring_doctor_id)
  select g, '{org}', 'OSR-' || lpad(g::text, 7, '0'), 'First' || g % 997, 'Surname' || g % 1009, '30',
         case when g % 2 = 0 then 'F' else 'M' end, '0803' || lpad(g::text, 7, '0'),
         now() - ({visits} - g) * interval '{days} days' / {visits},
         case g % 10 when 0 then 'unpaid' when 1 then 'partial' else 'paid' end, 'cash',
         g % 8 = 0, case when g % 8 = 0 then case when g % 16 = 0 then 'pending' else 'paid' end end,
         case when g % 8 = 0 then 500 end, 7500, 0, 7500,
         case g % 10 when 0 then 0 when 1 then 2500 else 7500 end,
         case when g % 5 = 0 then 'dr typed ' || g % 50 end,
         case when g % 8 = 0 then md5('doctor' || (g % 60 + 1))::uuid end
    from generate_series(1, {visits}) g;
insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status, results,
                                  notes, completed_by, completed_by_profile_id, completed_at, price, commission_type,
                                  commission_value, commission_amount, average_cost, staff_bonus_amount)
  select p.id, '{org}', 'test-' || k, case k when 1 then 'Full blood count' else 'Malaria parasite' end,
         case k when 1 then 'lab' else 'radiology' end,
         case when is_open then 'pending' else 'completed' end,
         case when not is_open then '[{{"parameter":"Hb","result":"11.2","unit":"g/dL","range":"12-16","flag":"L"}},'
                                 '{{"parameter":"WBC","result":"6.1","unit":"","range":"4-11","flag":""}}]'::jsonb end,
         case when p.id % 97 = 0 then '[Critical value acknowledged by Staff Member 1]' end,
         case when not is_open then 'Staff Member ' || (p.id % 24 + 1) end,
         case when not is_open then md5('staff' || (p.id % 24 + 1))::uuid end,
         case when not is_open then p.registered_at + interval '2 hours' end,
         3750, 'percentage', 10, 375, 1000, 50
    from public.patients p, generate_series(1, 2) k,
         lateral (select ((p.id - 1) * 2 + k - 1) % {open_every} = 0 as is_open) o
   where p.organization_id = '{org}';
insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_by_profile_id,
                                   received_by_name, received_at, stage)
  select gen_random_uuid(), '{org}', p.id, p.paid_amount,
         (array['cash', 'pos', 'transfer', 'wallet'])[p.id % 4 + 1], md5('staff' || (p.id % 24 + 1))::uuid,
         'Staff Member ' || (p.id % 24 + 1), p.registered_at + interval '10 minutes', 'registration'
    from public.patients p where p.organization_id = '{org}' and p.paid_amount > 0;
insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type)
  select md5('account' || g)::uuid, '{org}', 'Account ' || g, g, 'family' from generate_series(1, 1000) g;
insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount, description,
                                                created_by, created_at)
  select gen_random_uuid(), '{org}', md5('account' || (g % 1000 + 1))::uuid,
         case when g % 3 = 0 then 'charge' else 'deposit' end, case when g % 3 = 0 then -2500 else 5000 end, 'x',
         case when g % 4 <> 0 then 'Staff Member ' || (g % 24 + 1) end,
         now() - ({visits} / 10 - g) * interval '{days} days' / ({visits} / 10)
    from generate_series(1, {visits} / 10) g;
insert into public.external_department_charges (id, organization_id, patient_id, department, receipt_number, amount,
                                                payment_method, created_by, created_at)
  select gen_random_uuid(), '{org}', g * 40, 'radiology', 'X' || g, 12000, 'cash',
         case when g % 4 <> 0 then 'Staff Member ' || (g % 24 + 1) end, p.registered_at
    from generate_series(1, {visits} / 40) g join public.patients p on p.id = g * 40;
set session_replication_role = origin;
analyze;
)sql",
                     fmt::arg("org", kOrg), fmt::arg("admin", kAdmin), fmt::arg("visits", size.visits),
                     fmt::arg("days", size.days), fmt::arg("open_every", open_every));
}

std::expected<std::string, std::string> prepare(testing::PgCluster& cluster, const Size& size) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Pool::open(cluster.conninfo(*name), {.max_connections = 1});
  if (!admin) return std::unexpected(admin.error().message);
  if (auto migrated = server::db::migrate(**admin); !migrated) return std::unexpected(migrated.error());
  auto lease = (*admin)->acquire();
  if (!lease) return std::unexpected(lease.error().message);
  if (auto seeded = (*lease)->exec_script(seed_sql(size)); !seeded) return std::unexpected(seeded.error().message);
  return *name;
}

// One message of libpq's trace: its direction and type, and the rest of its
// text (statements keep their line breaks).
struct TraceMessage {
  std::string type;
  std::string rest;
};

std::vector<TraceMessage> trace_messages(const std::string& trace) {
  // A message starts a line with "F\t" (sent) or "B\t" (received); a
  // statement's own line breaks never do.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < trace.size();) {
    if (trace.compare(at, 2, "F\t") == 0 || trace.compare(at, 2, "B\t") == 0) starts.push_back(at);
    auto next = trace.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  std::vector<TraceMessage> out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (trace[starts[i]] != 'F') continue;
    std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : trace.size();
    std::string line = trace.substr(starts[i], end - starts[i]);
    // F <tab> length <tab> type <tab> rest
    auto type_at = line.find('\t', 2);
    auto rest_at = line.find('\t', type_at + 1);
    if (type_at == std::string::npos || rest_at == std::string::npos) continue;
    out.push_back({line.substr(type_at + 1, rest_at - type_at - 1), line.substr(rest_at + 1)});
  }
  return out;
}

// The text after the `nth` double quote up to the last one: libpq prints
// names and statements between double quotes, as they are.
std::string quoted(const std::string& text, int nth) {
  std::size_t open = std::string::npos;
  for (int i = 0; i < nth; ++i) open = text.find('"', open + 1);
  return text.substr(open + 1, text.rfind('"') - open - 1);
}

// A statement of a Parse message with the values of the Bind that follows
// written in as literals: what pgbench sends as one command.
std::string with_values(std::string sql, const std::string& bind) {
  // Bind: "" "" <n formats> <formats...> <n params> (<length> '<value>' | -1)... <n result formats> ...
  std::istringstream in(bind);
  std::string portal, statement;
  in >> portal >> statement;
  int formats = 0;
  in >> formats;
  for (int i = 0, f; i < formats; ++i) in >> f;
  int params = 0;
  in >> params;
  std::vector<std::string> values;
  for (int i = 0; i < params; ++i) {
    long length = 0;
    in >> length;
    if (length < 0) {
      values.push_back("null");
      continue;
    }
    in >> std::ws;
    // The values bound here are printable, one character a byte.
    std::string value(static_cast<std::size_t>(length) + 2, '\0');
    in.read(value.data(), static_cast<std::streamsize>(value.size()));  // with its quotes
    std::string inner = value.substr(1, value.size() - 2);
    std::string literal = "'";
    for (char c : inner) literal += c == '\'' ? std::string("''") : std::string(1, c);
    values.push_back(literal + "'");
  }
  for (int i = params; i >= 1; --i) {
    std::string mark = "$" + std::to_string(i);
    for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at))
      sql.replace(at, mark.size(), values[static_cast<std::size_t>(i - 1)]);
  }
  return sql;
}

// The pgbench script of one request: every statement `run` sends through
// begin_as on a connection of its own, in order, with its values written in.
std::string recorded_script(const std::string& conninfo, const std::function<void(server::db::Pool&)>& run) {
  auto pool = server::db::Pool::open(conninfo, {.max_connections = 1, .test_before_acquire = false});
  if (!pool) return {};
  char* buffer = nullptr;
  std::size_t length = 0;
  FILE* trace = open_memstream(&buffer, &length);
  {
    auto lease = (*pool)->acquire();
    if (!lease) return {};
    PQtrace((*lease)->native(), trace);
    PQsetTraceFlags((*lease)->native(), PQTRACE_SUPPRESS_TIMESTAMPS);
  }
  run(**pool);
  {
    auto lease = (*pool)->acquire();
    if (lease) PQuntrace((*lease)->native());
  }
  std::fclose(trace);
  std::string text(buffer, length);
  std::free(buffer);

  std::string script;
  std::string parsed;
  for (const auto& m : trace_messages(text)) {
    if (m.type == "Query") {
      script += quoted(m.rest, 1) + ";\n";  // "<script>"
    } else if (m.type == "Parse") {
      parsed = quoted(m.rest, 3);  // "" "<statement>" <n> <types...>
    } else if (m.type == "Bind") {
      script += with_values(parsed, m.rest) + ";\n";
    }
  }
  return script;
}

// The commands of a script, each ending in ";" and a line break.
std::size_t commands(const std::string& script) {
  std::size_t n = 0;
  for (auto at = script.find(";\n"); at != std::string::npos; at = script.find(";\n", at + 2)) ++n;
  return n;
}

double wrk(std::uint16_t port, const std::string& token, std::string_view body, int seconds, int connections) {
  bench::TempFile script("insight.lua", fmt::format("wrk.method = \"POST\"\n"
                                                    "wrk.body = '{}'\n"
                                                    "wrk.headers[\"Authorization\"] = \"Bearer {}\"\n",
                                                    body, token));
  return bench::wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", port),
                    fmt::format("-s '{}' --timeout 60s", script.path().string()), seconds, connections);
}

// The answer's size in bytes and its status, by curl.
std::string answer_size(std::uint16_t port, const std::string& token, std::string_view body) {
  return bench::run(
      fmt::format("curl -s -o /dev/null -w '%{{http_code}} %{{size_download}}' -X POST "
                  "-H 'Authorization: Bearer {}' --data '{}' http://127.0.0.1:{}/api/v1/query",
                  token, body, port));
}

// The process's peak resident memory in kB since the last reset.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Read {
  std::string name;
  std::string body;
  std::function<void(server::db::Tx&, std::int64_t)> run;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 4, 4));
  Size size;
  if (auto v = env_unsigned("BENCH_VISITS")) size = {v, v / 4, size.days};
  if (auto u = env_unsigned("BENCH_UNFINISHED")) size.unfinished = u;
  if (auto d = env_unsigned("BENCH_DAYS")) size.days = d;

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto seeding = std::chrono::steady_clock::now();
  auto database = prepare(**cluster, size);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto seeded_in = std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count();

  auto state = std::make_shared<server::AppState>();
  state->signing_secret = std::string(kSecret);
  auto api_conninfo = (*cluster)->conninfo(*database) + " user=zizo_api";
  auto pool = server::db::Pool::open(api_conninfo, server::db::PoolOptions{.max_connections = kPoolConnections});
  if (!pool) return std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str()), 1;
  state->pool = *pool;

  api::json::Object claims{{"role", "authenticated"}, {"sub", kAdmin}, {"exp", server::tokens::unix_now() + 7200}};
  auto token = server::tokens::sign_jwt(kSecret, claims);
  server::Caller caller{"authenticated", api::json::Object{{"role", "authenticated"}, {"sub", kAdmin}}};

  server::Runtime runtime(
      server::RuntimeOptions{env_unsigned("BENCH_IO_THREADS"), env_unsigned("BENCH_BLOCKING_THREADS")});
  auto routes = std::make_shared<const server::http::Router>(server::router(state));
  auto listening = server::http::Server::listen(runtime, routes, "127.0.0.1", 0);
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;
  auto port = (*listening)->port();

  const Read reads[] = {
      {"today", R"({"query":"insight","insight":{"insight_query":"today"}})",
       [](server::db::Tx& tx, std::int64_t now) { (void)server::desk::insight::read_insight_today(tx, now); }},
      {"performance", R"({"query":"insight","insight":{"insight_query":"performance"}})",
       [](server::db::Tx& tx, std::int64_t now) { (void)server::desk::insight::read_insight_reports(tx, now); }},
  };

  std::printf("cores                      %u\n", std::thread::hardware_concurrency());
  std::printf("clinic                     %u visits over %u days, %u tests not completed (seeded in %.0f s)\n",
              size.visits, size.days, size.unfinished, seeded_in);
  std::printf("runs                       %d connections (wrk) = %d clients (pgbench), %d s each, median of %d\n",
              connections, connections, seconds, kRounds);
  int failed = 0;
  for (const auto& read : reads) {
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto script = recorded_script(api_conninfo, [&](server::db::Pool& traced) {
      auto tx = server::begin_as(traced, caller);
      if (!tx) return;
      read.run(*tx, now);
      (void)tx->commit();
    });
    auto size_text = answer_size(port, *token, read.body);

    std::vector<double> desk_runs, direct_runs;
    long peak = 0;
    long before = resident_kb();
    for (int round = 0; round < kRounds; ++round) {
      reset_peak();
      desk_runs.push_back(wrk(port, *token, read.body, seconds, connections));
      peak = std::max(peak, peak_kb());
      direct_runs.push_back(
          bench::pgbench(**cluster, *database, "zizo_api", script, static_cast<std::size_t>(connections), seconds));
    }
    double desk = median(desk_runs);
    double direct = median(direct_runs);
    if (desk <= 0 || direct <= 0) ++failed;
    std::printf("%-11s http status and bytes  %s\n", read.name.c_str(), size_text.c_str());
    std::printf("%-11s statements             %zu\n", read.name.c_str(), commands(script));
    std::printf("%-11s POST /api/v1/query     %10.2f requests/s\n", read.name.c_str(), desk);
    std::printf("%-11s pgbench, same statements %8.2f transactions/s\n", read.name.c_str(), direct);
    std::printf("%-11s ratio http / pgbench   %10.2f\n", read.name.c_str(), direct > 0 ? desk / direct : 0.0);
    std::printf("%-11s peak resident          %10ld MB (%ld MB before)\n", read.name.c_str(), peak / 1024,
                before / 1024);
    if (const char* keep = std::getenv("BENCH_SCRIPT_DIR"))
      std::ofstream(fmt::format("{}/insight-{}.sql", keep, read.name)) << script;
  }
  return failed == 0 ? 0 : 1;
}
