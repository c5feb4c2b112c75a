// Registrations per second against PostgreSQL's own client: `wrk` posts the
// registration of a new person with one test paid in cash to /api/v1/command
// from several desks of one clinic (each connection's requests signed for a
// desk in turn), through the server's own route table (the desk adapter, the
// token, begin_as, the setup reads, the bill and its check, the numbering, the
// one call of register_patient_with_wallet, the commit, the reply's JSON).
// `pgbench` runs the same statements in the same transaction on the same
// database with as many clients as the API pool has connections, building
// the same rows in SQL. The figure is their ratio in one run. The database is
// migrated as a workstation's start-up migrates it, so numbers come from its
// blocks.
//
//   register_bench [seconds per run, default 10] [wrk connections, default 32]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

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
using bench::median;

constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";
using bench::kApiPoolConnections;
constexpr int kDesks = 8;
constexpr int kRounds = 3;

// The clinic, its desks (receptionists), a price for the test, and number
// blocks large enough for every run.
constexpr std::string_view kSeed = R"sql(
  insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');
  insert into auth.users (id, email)
  select md5('desk-' || n)::uuid, 'desk' || n || '@clinic.test' from generate_series(1, {1}) n;
  insert into public.profiles (id, organization_id, role, full_name, email)
  select md5('desk-' || n)::uuid, '{0}', 'reception', 'Desk ' || n, 'desk' || n || '@clinic.test'
  from generate_series(1, {1}) n;
  insert into public.test_prices (organization_id, test_id, test_name, price) values ('{0}', 'fbc', 'FBC', 500);
  insert into public.zizo_id_blocks (entity, next_id, last_id) values
    ('patients', 20000001, 59999999), ('patient_profiles', 60000001, 99999998),
    ('receipt', 1, 999999999), ('mrn', 1, 999999999), ('slip', 1, 999999999);
)sql";

constexpr std::string_view kRegistration =
    R"({"command":"register","registration":{"first_name":"Ada","middle_name":"","surname":"Obi","age":"34",)"
    R"("sex":"Female","phone":"08031234567","email":"","address":"","referred_by":"Dr. Okafor",)"
    R"("referring_facility":"","tests":["fbc"],"intent":"full","tenders":[{"method":"cash","amount":50000}],)"
    R"("consent_service":false,"consent_marketing":false}})";

// The handler's statements in its order, the rows built in SQL from the
// numbers drawn, as one registration of the same form; @claims and @sub stand
// for the caller's literals. pgbench reads every colon before a letter as a
// variable, quoted or not, so the time format spells its colons as chr(58).
constexpr std::string_view kPgbenchScript = R"sql(begin;
select set_config('role', 'authenticated', true), set_config('request.jwt.claims', @claims, true), set_config('request.jwt.claim.sub', @sub, true), set_config('request.jwt.claim.role', 'authenticated', true), set_config('statement_timeout', '20s', true);
select name, address, phone, email, letterhead_line2, round(discount_approval_threshold * 100)::bigint, round(discount_approval_percent * 100)::bigint, round(max_discount_percent * 100)::bigint, discounts_enabled, payment_methods, allow_part_payment, allow_unpaid_registration from organizations where id = get_my_org_id();
select id, name, department, category, specimen, parameters, kind, investigation_ids, is_active from custom_tests where organization_id = get_my_org_id();
select test_id, round(coalesce(price, 0) * 100)::bigint, commission_type, round(coalesce(commission_value, 0) * 100)::bigint, round(coalesce(average_cost, 0) * 100)::bigint, staff_bonus_type, round(coalesce(staff_bonus_value, 0) * 100)::bigint from test_prices where organization_id = get_my_org_id() and test_id is not null;
select id::text, name, round(coalesce(balance, 0) * 100)::bigint, round(coalesce(credit_limit, 0) * 100)::bigint from billing_accounts where organization_id = get_my_org_id() and closed_at is null order by name;
select get_my_org_id()::text as org \gset
select allocate_numeric_id(:org::uuid, 'patients', 1) as visit \gset
select allocate_numeric_id(:org::uuid, 'patient_profiles', 1) as person \gset
select allocate_mrn(:org::uuid) as mrn \gset
select allocate_slip_number(:org::uuid) as slip \gset
select allocate_receipt_serial(:org::uuid, 1) as serial \gset
savepoint zizo_register;
select register_patient_with_wallet(jsonb_build_object('id', :person::bigint, 'uuid', gen_random_uuid(), 'organization_id', :org::text, 'first_name', 'Ada', 'surname', 'Obi', 'middle_name', null, 'phone', '08031234567', 'email', null, 'address', '', 'sex', 'Female', 'mrn', :mrn::text), jsonb_build_object('id', :visit::bigint, 'uuid', gen_random_uuid(), 'patient_profile_id', :person::bigint, 'organization_id', :org::text, 'first_name', 'Ada', 'surname', 'Obi', 'middle_name', '', 'age', '34', 'sex', 'Female', 'phone', '08031234567', 'email', '', 'address', '', 'referring_doctor_id', null, 'referring_facility_id', null, 'referred_by', 'Dr. Okafor', 'referring_facility', '', 'billing_account_id', null, 'commission_assigned', false, 'commission_type', null, 'commission_value', 0, 'commission_amount', 0, 'commission_status', null, 'total_amount', 500, 'discount_type', 'none', 'discount_value', 0, 'discount_amount', 0, 'net_amount', 500, 'paid_amount', 500, 'payment_status', 'paid', 'payment_method', 'cash', 'received_by_profile_id', @sub, 'mrn', :mrn::text, 'slip_number', :slip::text), jsonb_build_array(jsonb_build_object('patient_id', :visit::bigint, 'test_id', 'fbc', 'test_name', 'Full Blood Count', 'department', 'lab', 'status', 'pending', 'specimen', 'Whole Blood', 'organization_id', :org::text, 'price', 500, 'commission_type', 'percentage', 'commission_value', 0, 'commission_amount', 0, 'average_cost', 0, 'staff_bonus_type', 'none', 'staff_bonus_value', 0, 'staff_bonus_amount', 0, 'package_id', null, 'package_name', null, 'definition_snapshot', jsonb_build_object('id', 'fbc', 'name', 'Full Blood Count', 'department', 'lab', 'category', 'Hematology', 'specimen', 'Whole Blood', 'parameters', '[]'::jsonb, 'kind', null, 'snapshotAt', clock_timestamp()))), null, jsonb_build_array(jsonb_build_object('id', gen_random_uuid(), 'organization_id', :org::text, 'patient_id', :visit::bigint, 'patient_uuid', null, 'amount', 500, 'method', 'cash', 'receipt_number', :slip::text || '/1', 'receipt_series', 'C', 'receipt_serial', :serial::bigint, 'billing_account_id', null, 'ledger_transaction_id', null, 'received_by_profile_id', @sub, 'received_by_name', null, 'received_at', now(), 'stage', 'registration', 'reverses_id', null, 'reason', null, 'note', null, 'created_at', now())), null);
release savepoint zizo_register;
select to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24' || chr(58) || 'MI' || chr(58) || 'SS.MS"Z"') from patients where id = :visit::bigint;
commit;
)sql";

std::string desk_id(int n) { return fmt::format("md5('desk-{}')::uuid", n); }

// The desks' user ids, as the seed made them.
std::vector<std::string> desks(testing::PgCluster& cluster, const std::string& database) {
  std::vector<std::string> ids;
  auto connection = server::db::Connection::open(cluster.conninfo(database));
  if (!connection) return ids;
  for (int n = 1; n <= kDesks; ++n) {
    auto id = connection->query("select " + desk_id(n) + "::text");
    if (id && id->rows() == 1) ids.emplace_back(id->row(0).text(0));
  }
  return ids;
}

std::string claims_of(const std::string& user, std::int64_t exp) {
  return api::json::to_json(
      api::json::Value(api::json::Object{{"exp", exp}, {"role", "authenticated"}, {"sub", user}}));
}

// Each request goes out in the name of the next desk.
double wrk(std::uint16_t port, const std::vector<std::string>& tokens, int seconds, int connections) {
  std::string list;
  for (const auto& token : tokens) list += fmt::format("\"{}\",", token);
  bench::TempFile script("register.lua", fmt::format(R"lua(
local tokens = {{{}}}
local body = '{}'
local turn = 0
request = function()
  turn = turn + 1
  local headers = {{}}
  headers["Authorization"] = "Bearer " .. tokens[turn % #tokens + 1]
  headers["Content-Type"] = "application/json"
  return wrk.format("POST", "/api/v1/command", headers, body)
end
)lua",
                                                     list, kRegistration));
  return bench::wrk(fmt::format("http://127.0.0.1:{}/api/v1/command", port),
                    fmt::format("-s '{}'", script.path().string()), seconds, connections);
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& user,
               const std::string& claims, int seconds) {
  std::string script(kPgbenchScript);
  replace_all(script, "@claims", "'" + claims + "'");
  replace_all(script, "@sub", "'" + user + "'");
  return bench::pgbench(cluster, database, "zizo_api", script, kApiPoolConnections, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 32;

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, fmt::format(fmt::runtime(kSeed), kClinic, kDesks));
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto users = desks(**cluster, database->name);
  if (users.size() != kDesks) return std::fprintf(stderr, "desks: %zu of %d\n", users.size(), kDesks), 1;
  auto served = bench::serve_database(**cluster, database->name);
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  auto exp = server::tokens::unix_now() + 3600;
  std::vector<std::string> tokens;
  for (const auto& user : users)
    tokens.push_back(bench::desk_token(api::json::Object{{"role", "authenticated"}, {"sub", user}, {"exp", exp}}));

  // The two take turns, and each keeps its median: on a machine busy with
  // other work the ratio then compares like with like.
  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(wrk((*served)->port(), tokens, seconds, connections));
    direct_runs.push_back(pgbench(**cluster, database->name, users.front(), claims_of(users.front(), exp), seconds));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                             %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                   %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/command {register}   %10.0f registrations/s from %d desks (API pool of %zu)\n", desk,
              kDesks, kApiPoolConnections);
  std::printf("pgbench, same statements          %10.0f registrations/s (%zu clients)\n", direct, kApiPoolConnections);
  std::printf("ratio desk register / pgbench     %10.2f\n", direct > 0 ? desk / direct : 0.0);
  return desk > 0 && direct > 0 ? 0 : 1;
}
