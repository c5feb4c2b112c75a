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

constexpr std::string_view kSecret = "bench-signing-secret";
constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kDesks = 8;
const int kRounds = zizo::bench::sized(3, 1);

// Besides the clinic and its desks: a price for the test, and number blocks
// large enough for every run.
constexpr std::string_view kSeed = R"sql(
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

// Each request goes out in the name of the next desk.
double wrk(std::uint16_t port, const std::vector<std::string>& tokens, int seconds, int connections) {
  return bench::wrk_commands(port, tokens, {std::string(kRegistration)}, seconds, connections);
}

double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& user,
               const std::string& claims, int seconds) {
  std::string script(kPgbenchScript);
  bench::replace_all(script, "@claims", "'" + claims + "'");
  bench::replace_all(script, "@sub", "'" + user + "'");
  return bench::pgbench(cluster, database, "zizo_api", script, kPoolConnections, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 32, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::seeded_database(**cluster, kClinic, kDesks, fmt::format(fmt::runtime(kSeed), kClinic));
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto users = bench::desk_ids(**cluster, *database, kDesks);
  if (users.size() != kDesks) return std::fprintf(stderr, "desks: %zu of %d\n", users.size(), kDesks), 1;

  auto served = bench::command_server(**cluster, *database, kSecret, kPoolConnections);
  if (!served) return std::fprintf(stderr, "%s\n", served.error().c_str()), 1;

  auto exp = server::tokens::unix_now() + 3600;
  auto tokens = bench::desk_tokens(kSecret, users, exp);

  // The two take turns, and each keeps its median: on a machine busy with
  // other work the ratio then compares like with like.
  std::vector<double> desk_runs, direct_runs;
  for (int round = 0; round < kRounds; ++round) {
    desk_runs.push_back(wrk(served->port(), tokens, seconds, connections));
    direct_runs.push_back(
        pgbench(**cluster, *database, users.front(), bench::desk_claims(users.front(), exp), seconds));
  }
  double desk = median(desk_runs);
  double direct = median(direct_runs);

  std::printf("cores                             %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                   %d (keep-alive), %d s per run, median of %d\n", connections, seconds,
              kRounds);
  std::printf("POST /api/v1/command {register}   %10.0f registrations/s from %d desks (API pool of %zu)\n", desk,
              kDesks, kPoolConnections);
  std::printf("pgbench, same statements          %10.0f registrations/s (%zu clients)\n", direct, kPoolConnections);
  std::printf("ratio desk register / pgbench     %10.2f\n", direct > 0 ? desk / direct : 0.0);
  return desk > 0 && direct > 0 ? 0 : 1;
}
