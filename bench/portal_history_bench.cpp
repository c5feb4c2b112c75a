// Patient portal histories per second against PostgreSQL's own client, over
// a database of many clinics: `wrk` posts the portal's history query with a
// WhatsApp session and with an e-mail session to /api/v1/query (no bearer
// token: the token in the body, the service-role transaction, the reads of
// visits, tests, clinics and, for a number, its confirmations, the grouping,
// the commit, the answer's JSON), and `pgbench` runs the same statements in the
// same transaction for the same patient on the same database with as many
// clients as the API pool has connections. The figures are the two ratios in
// one run. The visits are made with one set-based statement.
//
//   portal_history_bench [visits, default 1000000] [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"
#include "zizo/server/desk/portal/session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::median;

using bench::kApiPoolConnections;
const int kRounds = zizo::bench::sized(3, 1);
constexpr int kVisitsPerPerson = 8;
constexpr int kPerson = 4242;  // the patient both clients ask for

// Clinics, their visits and two tests per visit. A person (a phone) has
// kVisitsPerPerson visits spread over the clinics; every other visit carries
// the person's e-mail address in capitals with a blank around it, as desks
// type them.
constexpr std::string_view kSeed = R"sql(
  with clinics as (
    insert into public.organizations (id, name, slug, email, phone, address)
    select md5('bench-clinic-' || c)::uuid, 'Clinic ' || c, 'bench-clinic-' || c, 'lab' || c || '@clinic.ng',
           '0803' || lpad(c::text, 7, '0'), c || ' Marina, Lagos'
      from generate_series(1, {clinics}) c),
  visits as (
    insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, email,
                                 registered_at)
    select v, md5('bench-clinic-' || (1 + (v::bigint * 7919) % {clinics}))::uuid, 'S-' || v, 'Ada', 'Obi', '34', 'Female',
           '0803' || lpad((v % {people})::text, 7, '0'),
           case when v % 2 = 0 then ' Patient' || (v % {people}) || '@Example.NG ' end,
           now() - v * interval '1 minute'
      from generate_series(1, {visits}) v
    returning id, organization_id)
  insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)
  select id, organization_id, t.code, t.name, 'lab', case when id % 3 = 0 then 'completed' else 'pending' end
    from visits cross join (values ('fbc', 'Full blood count'), ('mp', 'Malaria parasite')) t(code, name)
)sql";

constexpr std::string_view kLoad = R"sql(
  set session_replication_role = replica;
  alter table public.organizations disable trigger user;
  alter table public.patients disable trigger user;
  alter table public.patient_tests disable trigger user;
  {};
  alter table public.organizations enable trigger user;
  alter table public.patients enable trigger user;
  alter table public.patient_tests enable trigger user;
  reset session_replication_role;
)sql";

// The portal's statements as the history runs them, with the patient's values
// in place of the parameters.
constexpr std::string_view kSetup =
    "select set_config('role', 'service_role', true), set_config('request.jwt.claims', '{\"role\":\"service_role\"}', "
    "true), set_config('request.jwt.claim.sub', '', true), set_config('request.jwt.claim.role', 'service_role', true), "
    "set_config('statement_timeout', '20s', true)";
constexpr std::string_view kColumns =
    "select id, organization_id::text as organization_id, patient_profile_id::text as patient_profile_id, mrn, "
    "slip_number, first_name, middle_name, surname, age::text as age, sex, "
    "to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') as registered_at ";
constexpr std::string_view kByPhone = "from public.portal_visits_for_phone('{}')";
constexpr std::string_view kByEmail =
    "from patients where lower(btrim(email)) = '{}' order by registered_at desc limit 500";
constexpr std::string_view kTests =
    "select t.id::text as id, t.patient_id, t.test_name, t.department, t.status "
    "from unnest('{}'::bigint[], '{}'::uuid[]) as v(id, organization_id) "
    "join patient_tests t on t.patient_id = v.id "
    "where t.organization_id = v.organization_id";
constexpr std::string_view kClinics =
    "select id::text as id, name, email, phone, address from organizations where id = any('{}'::uuid[])";
constexpr std::string_view kConfirmations =
    "select organization_id::text as organization_id, body from whatsapp_messages "
    "where wa_id = '{0}' and direction = 'in' and body ilike '%confirm my number%' limit 50;\n"
    "select visit_id from portal_unlock_attempts where wa_id = '{0}' and ok limit 200";

struct Patient {
  std::string kind;    // "phone" or "e-mail"
  std::string value;   // the WhatsApp number or the e-mail address
  std::string script;  // pgbench's transaction
  std::string token;   // the portal session
  std::size_t visits = 0;
};

std::expected<std::string, std::string> one_script(server::db::Pool& admin, std::string_view sql) {
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().message);
  if (auto done = (*lease)->exec_script(sql); !done) return std::unexpected(done.error().message);
  return std::string();
}

// The history's transaction for this patient, its visits and their clinics
// read first so that pgbench sends what the server sends.
std::expected<Patient, std::string> patient(server::db::Pool& admin, std::string kind, std::string value) {
  bool phone = kind == "phone";
  auto visits_sql = std::string(kColumns) + fmt::format(fmt::runtime(phone ? kByPhone : kByEmail), value);
  auto lease = admin.acquire();
  if (!lease) return std::unexpected(lease.error().message);
  auto rows = (*lease)->exec(visits_sql);
  if (!rows) return std::unexpected(rows.error().message);
  std::vector<std::string> ids, clinics;
  for (auto row : *rows) {
    ids.emplace_back(row.text(0));
    clinics.emplace_back(row.text(1));
  }
  auto visit_clinics = "{" + fmt::format("{}", fmt::join(clinics, ",")) + "}";
  std::sort(clinics.begin(), clinics.end());
  clinics.erase(std::unique(clinics.begin(), clinics.end()), clinics.end());
  // pgbench would read ":MI" and ":SS" in the time pattern as its variables;
  // the pattern is spelled with chr(58), which the planner folds away.
  auto pgbench_visits = visits_sql;
  for (std::size_t at; (at = pgbench_visits.find(":MI:SS")) != std::string::npos;)
    pgbench_visits.replace(at, 6, "' || chr(58) || 'MI' || chr(58) || 'SS");
  auto script =
      fmt::format("begin;\n{};\n{};\n{};\n{};\n", kSetup, pgbench_visits,
                  fmt::format(fmt::runtime(kTests), "{" + fmt::format("{}", fmt::join(ids, ",")) + "}", visit_clinics),
                  fmt::format(fmt::runtime(kClinics), "{" + fmt::format("{}", fmt::join(clinics, ",")) + "}"));
  if (phone) script += fmt::format(fmt::runtime(kConfirmations), value) + ";\n";
  script += "commit;\n";
  auto token = phone ? server::desk::portal::sign_wa_session_token(bench::kBenchSecret, value)
                     : server::desk::portal::sign_email_session_token(bench::kBenchSecret, value);
  return Patient{std::move(kind), std::move(value), std::move(script), *token, ids.size()};
}

// The scans that find the patient's visits. A number's visits are read by a
// schema function, whose plan EXPLAIN of the call does not show; its own query
// is explained instead.
constexpr std::string_view kPhoneFunctionBody =
    "select * from patients p where p.phone is not null and public.wa_id_of(p.phone) = '{}' "
    "order by registered_at desc limit 500";

std::string plan(server::db::Pool& admin, const Patient& p) {
  auto lease = admin.acquire();
  if (!lease) return lease.error().message;
  auto read = p.kind == "phone" ? fmt::format(fmt::runtime(kPhoneFunctionBody), p.value)
                                : std::string(kColumns) + fmt::format(fmt::runtime(kByEmail), p.value);
  auto rows = (*lease)->exec("explain " + read);
  if (!rows) return rows.error().message;
  std::string out;
  for (auto row : *rows) {
    auto line = std::string(row.text(0));
    if (line.find("Scan") == std::string::npos) continue;
    if (!out.empty()) out += "; ";
    out += line.substr(line.find_first_not_of(" ->"));
  }
  return out;
}

double wrk(std::uint16_t port, const Patient& p, int seconds, int connections) {
  bench::TempFile script("portal-history.lua",
                         fmt::format("wrk.method = \"POST\"\n"
                                     "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
                                     "wrk.body = '{{\"query\":\"portal\",\"portal\":{{\"portal_query\":\"history\","
                                     "\"token\":\"{}\"}}}}'\n",
                                     p.token));
  return bench::wrk(fmt::format("http://127.0.0.1:{}/api/v1/query", port),
                    fmt::format("-s '{}'", script.path().string()), seconds, connections);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kFewest = kVisitsPerPerson * (kPerson + 1);
  int visits = static_cast<int>(zizo::bench::argument(argc, argv, 1, 1'000'000, kFewest, kFewest));
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 2, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 3, 64, 4));
  int people = visits / kVisitsPerPerson;
  int clinics = std::max(10, visits / 500);

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster);
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto& admin = database->admin;

  auto began = std::chrono::steady_clock::now();
  // The rows are whole as made. The per-row triggers (identities, change
  // capture, realtime notices) and key checks are not what is measured, and
  // would make a million rows take minutes.
  auto seeded = one_script(
      *admin, fmt::format(fmt::runtime(kLoad), fmt::format(fmt::runtime(kSeed), fmt::arg("clinics", clinics),
                                                           fmt::arg("people", people), fmt::arg("visits", visits))));
  if (!seeded) return std::fprintf(stderr, "seed: %s\n", seeded.error().c_str()), 1;
  if (auto analysed = one_script(*admin, "analyze"); !analysed)
    return std::fprintf(stderr, "analyze: %s\n", analysed.error().c_str()), 1;
  auto seed_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();

  auto digits = fmt::format("{:07}", kPerson);
  std::vector<Patient> patients;
  for (auto [kind, value] : {std::pair<std::string, std::string>{"phone", "234803" + digits},
                             {"e-mail", fmt::format("patient{}@example.ng", kPerson)}}) {
    auto p = patient(*admin, kind, value);
    if (!p) return std::fprintf(stderr, "patient: %s\n", p.error().c_str()), 1;
    patients.push_back(std::move(*p));
  }

  auto served = bench::serve_database(**cluster, database->name);
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  std::printf("cores                           %u\n", std::thread::hardware_concurrency());
  std::printf("data                            %d visits, %d clinics, %d tests, seeded in %lld s\n", visits, clinics,
              2 * visits, static_cast<long long>(seed_seconds));
  std::printf("wrk connections                 %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  bool ran = true;
  for (const auto& p : patients) {
    // The two take turns, and each keeps its median: on a machine busy with
    // other work the ratio then compares like with like.
    std::vector<double> portal_runs, direct_runs;
    for (int round = 0; round < kRounds; ++round) {
      portal_runs.push_back(wrk((*served)->port(), p, seconds, connections));
      direct_runs.push_back(
          bench::pgbench(**cluster, database->name, "zizo_api", p.script, kApiPoolConnections, seconds));
    }
    double portal = median(portal_runs);
    double direct = median(direct_runs);
    std::printf("history by %-6s (%zu visits)   plan: %s\n", p.kind.c_str(), p.visits, plan(*admin, p).c_str());
    std::printf("  POST /api/v1/query, http      %10.0f requests/s (API pool of %zu)\n", portal, kApiPoolConnections);
    std::printf("  pgbench, same statements      %10.0f transactions/s (%zu clients)\n", direct, kApiPoolConnections);
    std::printf("  ratio portal / pgbench        %10.2f\n", bench::ratio(portal, direct));
    ran = ran && portal > 0 && direct > 0;
  }
  return ran ? 0 : 1;
}
