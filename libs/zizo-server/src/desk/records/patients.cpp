/*
 * Lists the clinic's visits, newest first, each with its tests, optionally narrowed by a time
 * range and a department. The filter's dates are checked first, then one statement brings back the
 * visits, and each row's JSON array of tests is parsed while the reply is built. A single
 * unreadable array fails the whole list, so a visit is never dropped silently. There is no limit:
 * without a filter every visit of the clinic comes back.
 */
#include "reads.hpp"
#include "timestamp.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/time_text.hpp"

#include <fmt/format.h>
#include "zizo/server/desk/visit_tests.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>

namespace zizo::server::desk::records {
namespace {

// One statement however many visits: each visit's tests come with it as a JSON
// array. A department narrows both the visits and the tests shown.
constexpr std::string_view kPatients = R"sql(
  select p.id, coalesce(p.slip_number, '') as slip_number, p.mrn, coalesce(p.first_name, '') as first_name,
         p.middle_name, coalesce(p.surname, '') as surname, coalesce(p.age::text, '') as age,
         coalesce(p.sex, '') as sex, coalesce(p.phone, '') as phone, p.email, p.address, p.referred_by,
         p.referring_facility, coalesce({}, '') as registered_at, p.patient_profile_id,
         p.patient_profile_uuid::text as profile_uuid,
         coalesce((
           select jsonb_agg(jsonb_build_object('test_id', t.test_id, 'test_name', t.test_name,
                                               'department', t.department, 'status', t.status)
                            order by t.created_at, t.id)
             from patient_tests t
            where t.patient_id = p.id and ($3::text is null or t.department = $3)), '[]'::jsonb) as tests
    from patients p
   where p.organization_id = get_my_org_id()
     and ($1::timestamptz is null or p.registered_at >= $1::timestamptz)
     and ($2::timestamptz is null or p.registered_at <= $2::timestamptz)
     and ($3::text is null or exists (select 1 from patient_tests t where t.patient_id = p.id and t.department = $3))
   order by p.registered_at desc, p.id desc
)sql";

// The plain strings are the columns that the query coalesces, to '' or to an empty array; the
// optional ones may arrive null. A column that loses its coalesce has to become optional here as
// well.
struct VisitRow {
  std::int64_t id = 0;
  std::string slip_number;
  std::optional<std::string> mrn;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::string age;
  std::string sex;
  std::string phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> referred_by;
  std::optional<std::string> referring_facility;
  std::string registered_at;
  std::optional<std::int64_t> patient_profile_id;
  std::optional<std::string> profile_uuid;
  std::string tests;  // a JSON array of RawTest
};
BOOST_DESCRIBE_STRUCT(VisitRow, (),
                      (id, slip_number, mrn, first_name, middle_name, surname, age, sex, phone, email, address,
                       referred_by, referring_facility, registered_at, patient_profile_id, profile_uuid, tests))

std::expected<void, ApiError> check_filter_date(const std::optional<std::string>& date) {
  // No date passes the check, and the query then leaves that bound out because its parameter is
  // null.
  if (date && !api::is_rfc3339(*date))
    return std::unexpected(ApiError{ErrorCode::Internal, "the date is not a timestamp"});
  return {};
}

// A parse failure is wrapped as a DbError naming the visit's id, so list_patients reports it
// through desk_internal_error just as it does a failed query.
std::expected<std::vector<wire::PatientTest>, db::DbError> tests_of(const VisitRow& row) {
  auto unreadable = [&](const api::json::Error& error) {
    return std::unexpected(db::detail::mapping_error(fmt::format("the tests of visit {}: {}", row.id, error.what())));
  };
  auto read = read_raw_tests(row.tests);
  if (!read) return unreadable(read.error());
  std::vector<wire::PatientTest> tests;
  tests.reserve(read->size());
  // Records show the stored status as it is, "" where it is null.
  for (auto& t : *read) {
    tests.push_back(wire::PatientTest{t.test_id.value_or(""), t.test_name.value_or(""), t.department.value_or(""),
                                      t.status.value_or("")});
  }
  return tests;
}

}  // namespace

std::expected<std::vector<wire::PatientVisit>, ApiError> list_patients(Context& ctx,
                                                                       const wire::PatientFilter& filter) {
  db::Tx& tx = ctx.tx;
  if (auto checked = check_filter_date(filter.since); !checked) return std::unexpected(checked.error());
  if (auto checked = check_filter_date(filter.until); !checked) return std::unexpected(checked.error());
  // Formatted once, on the first call, and shared by later requests, so nothing from a request may
  // go into it; the filters are bound as parameters instead. The text is a format string: any
  // further brace in the SQL would have to be doubled.
  static const std::string statement = fmt::format(fmt::runtime(kPatients), utc_text("p.registered_at"));

  // Bound in this order as $1, $2 and $3. Both time bounds are inclusive, so a visit registered
  // exactly at `until` is listed. Without a department a visit with no tests appears with an empty
  // list; with one, it is left out.
  auto rows = tx.rows<VisitRow>(statement, filter.since, filter.until, filter.department);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<wire::PatientVisit> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    auto tests = tests_of(row);
    if (!tests) return std::unexpected(desk_internal_error(tests.error()));
    // Filled by position, and many neighbours are strings, so two swapped fields would still
    // compile: keep the order of wire::PatientVisit. The texts are moved out, which leaves `row`
    // spent.
    out.push_back({row.id, std::move(row.slip_number), std::move(row.mrn), std::move(row.first_name),
                   std::move(row.middle_name), std::move(row.surname), std::move(row.age), std::move(row.sex),
                   std::move(row.phone), std::move(row.email), std::move(row.address), std::move(row.referred_by),
                   std::move(row.referring_facility), std::move(row.registered_at), row.patient_profile_id,
                   std::move(row.profile_uuid), std::move(*tests)});
  }
  return out;
}

}  // namespace zizo::server::desk::records
