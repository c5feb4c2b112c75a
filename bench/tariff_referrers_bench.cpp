// The referrer list of a clinic with 300 referrers (150 doctors, 150
// facilities) over 100,000 referred visits (one test each) against
// PostgreSQL's own client: `wrk` posts the tariff query "referrers" through
// the server's own route table (the token, begin_as, the referrers and the
// clinic, the whole commission report with every visit's tests, the prices
// and the referrer names, the counts and sums in memory, the sort, the
// commit, the answer's JSON), and `pgbench` runs the same statements in the
// same transaction (desk_query_bench.hpp), the visit ids of the tests
// statement given by the visits statement itself. The figure is their ratio:
// what turning 100,000 visits into 300 rows costs beside the statements.
//
//   tariff_referrers_bench [seconds per run, default 10] [wrk connections, default 10]

#include "desk_query_bench.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kUser = "0190f0c2-7e4b-7000-8000-0000000000b1";
constexpr int kReferrers = 150;  // of each kind
const int kVisits = zizo::bench::sized(100'000, 1'000);

// Doctors' ids end in 1..150, facilities' in 1001..1150; every visit names
// one or the other, a third of them paid.
constexpr std::string_view kSeed =
    "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');"
    "insert into auth.users (id, email) values ('{1}', 'admin@clinic.test');"
    "insert into public.profiles (id, organization_id, role, full_name, email)"
    " values ('{1}', '{0}', 'admin', 'ngozi eze', 'admin@clinic.test');"
    "insert into public.referring_facilities (id, organization_id, name, address)"
    " select ('0190f0c2-7e4b-7000-8000-' || lpad((1000 + n)::text, 12, '0'))::uuid, '{0}',"
    " 'facility ' || n, 'Lagos' from generate_series(1, {2}) n;"
    "insert into public.referring_doctors (id, organization_id, name, facility_id)"
    " select ('0190f0c2-7e4b-7000-8000-' || lpad(n::text, 12, '0'))::uuid, '{0}', 'dr ' || n,"
    " ('0190f0c2-7e4b-7000-8000-' || lpad((1000 + n)::text, 12, '0'))::uuid from generate_series(1, {2}) n;"
    "insert into public.test_prices (organization_id, test_id, test_name, price, commission_type, commission_value)"
    " values ('{0}', 'fbc', 'Full blood count', 3000, 'percentage', 10);"
    "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
    " registered_at, commission_assigned, commission_amount, commission_status, referring_doctor_id,"
    " referring_facility_id)"
    " select n, '{0}', 'S-' || lpad(n::text, 6, '0'), 'Adaeze', 'Okafor', '34y', 'Female', '08030000000',"
    " timestamptz '2025-01-01' + n * interval '1 minute', true, case when n % 2 = 0 then 0 else 300 end,"
    " case when n % 3 = 0 then 'paid' end,"
    " case when n % 2 = 0 then ('0190f0c2-7e4b-7000-8000-' || lpad((1 + n % {2})::text, 12, '0'))::uuid end,"
    " case when n % 2 = 1 then ('0190f0c2-7e4b-7000-8000-' || lpad((1001 + n % {2})::text, 12, '0'))::uuid end"
    " from generate_series(1, {3}) n;"
    "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status, price,"
    " commission_type, commission_value, commission_amount)"
    " select n, '{0}', 'fbc', 'Full blood count', 'lab', 'pending', case when n % 5 = 0 then null else 3000 end,"
    " 'percentage', 10, null from generate_series(1, {3}) n;"
    "analyze;";

// The read's statements as the desk runs them, each on one line, the bounds
// of the report null and the colons of the time's picture quoted (to_char
// reads them alike) so that pgbench takes no ":MI" for a variable.
constexpr std::string_view kVisitsSelect =
    "select id, coalesce(slip_number, '') as slip,"
    " to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24\":\"MI\":\"SS.MS\"Z\"') as at,"
    " first_name as first, middle_name as middle, surname, referred_by, referring_facility as facility_text,"
    " referring_doctor_id::text as doctor_id, referring_facility_id::text as facility_id,"
    " round(coalesce(commission_amount, 0) * 100)::bigint as commission, commission_status as status,"
    " to_char(commission_paid_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24\":\"MI\":\"SS.MS\"Z\"') as paid_at,"
    " commission_paid_notes as notes from patients"
    " where organization_id = get_my_org_id() and commission_assigned = true"
    " and (null::text is null or registered_at >= null::timestamptz)"
    " and (null::text is null or registered_at <= null::timestamptz) order by registered_at desc";

std::string statements() {
  return fmt::format(
      "select d.id::text, d.name, d.facility_id::text, f.name, d.phone, d.email, d.is_active"
      " from referring_doctors d left join referring_facilities f on f.id = d.facility_id"
      " where d.organization_id = get_my_org_id() order by d.name;\n"
      "select id::text, name, address, phone, email, is_active from referring_facilities"
      " where organization_id = get_my_org_id() order by name;\n"
      "{0};\n"
      "select patient_id, coalesce(test_id, ''), coalesce(test_name, ''), round(price * 100)::bigint,"
      " commission_type, round(coalesce(commission_value, 0) * 100)::bigint, round(commission_amount * 100)::bigint"
      " from patient_tests where organization_id = get_my_org_id()"
      " and patient_id = any(array(select id from ({0}) v)) order by id;\n"
      "select test_id, round(coalesce(price, 0) * 100)::bigint from test_prices"
      " where organization_id = get_my_org_id() and test_id is not null;\n"
      "select id::text, name from referring_doctors where organization_id = get_my_org_id();\n"
      "select id::text, name from referring_facilities where organization_id = get_my_org_id();\n"
      "select name from organizations where id = get_my_org_id();",
      kVisitsSelect);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 10, 4));
  return zizo::bench::run_desk_query_bench(
      {.label = "{referrers}",
       .seed = fmt::format(fmt::runtime(kSeed), kOrg, kUser, kReferrers, kVisits),
       .user = kUser,
       .body = R"({"query":"tariff","tariff":{"tariff_query":"referrers","since":"2025-02-01"}})",
       .statements = statements(),
       .extra_line = "referrers 300 over 100000 referred visits, one test each"},
      seconds, connections);
}
