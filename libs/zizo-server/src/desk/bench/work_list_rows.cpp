/*
 * Reads the bench's work list for one department: the visits with a matching test, each with its
 * matching tests as a JSON array built by the database. One query therefore gives one row per
 * visit, and the code then parses each array and turns its entries into queue tests. The waiting
 * and completed lists share one statement text and differ in their filter and in how many
 * parameters they take, so the statement chosen and the arguments bound must agree.
 */
#include "read.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/server/desk/visit_tests.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zizo::server::desk::bench {
namespace {

using api::desk::queue::BenchDepartment;
using api::desk::queue::QueueTest;
using api::desk::queue::TestStatus;

constexpr std::string_view kMillis = R"('YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')";
// Counts visits, not tests, and applies after the descending order, so the earliest registered
// visits are the ones cut.
constexpr int kMaxVisits = 5000;

// The two filters are the only text that enters the statement: a list is
// chosen by WorkList, never by request text. The filter applies both to the
// visits listed and to the tests listed inside each.
constexpr std::string_view kOpen = "t.status is distinct from 'completed'";
// The bound is inclusive: a test completed exactly at $2 is listed. One without a completion time
// compares as null and is left out.
constexpr std::string_view kCompletedSince = "t.status = 'completed' and t.completed_at >= $2::timestamptz";

// Both places that take the filter alias patient_tests as t, so a filter must name its columns
// through t. Because the open filter uses "is distinct from", a test with a null status counts as
// open, where a plain "<>" would drop it.
std::string statement(std::string_view filter) {
  return fmt::format(R"sql(select p.id, coalesce(p.slip_number, '') as slip_number,
  coalesce(p.first_name, '') as first_name, p.middle_name, coalesce(p.surname, '') as surname,
  p.age::text as age, p.sex, p.mrn,
  to_char(p.registered_at at time zone 'UTC', {0}) as registered_at,
  coalesce((
    select jsonb_agg(jsonb_build_object(
      'id', t.id::text, 'test_id', t.test_id, 'test_name', t.test_name,
      'department', t.department, 'status', t.status, 'package_name', t.package_name,
      'completed_at', to_char(t.completed_at at time zone 'UTC', {0}))
      order by t.created_at, t.id)
    from patient_tests t
    where t.patient_id = p.id and t.department = $1 and {1}
  ), '[]'::jsonb) as tests
from patients p
where p.organization_id = get_my_org_id()
  and p.id in (select t.patient_id from patient_tests t
    where t.organization_id = get_my_org_id() and t.department = $1 and {1})
order by p.registered_at desc, p.id desc
limit {2})sql",
                     kMillis, filter, kMaxVisits);
}

struct VisitRow {
  std::int64_t id = 0;
  std::string slip_number;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::optional<std::string> registered_at;
  std::string tests;  // a jsonb array of RawTest
};
BOOST_DESCRIBE_STRUCT(VisitRow, (),
                      (id, slip_number, first_name, middle_name, surname, age, sex, mrn, registered_at, tests))

}  // namespace

const std::string& work_list_statement(WorkList list) {
  // Built once, on the first call, so the returned reference stays good for later calls. The order
  // here must match the index chosen below.
  static const std::array<std::string, 2> kStatements{statement(kOpen), statement(kCompletedSince)};
  return kStatements[list == WorkList::Waiting ? 0 : 1];
}

std::expected<std::vector<bench_api::BenchVisit>, ApiError> work_list_rows(db::Tx& tx, BenchDepartment department,
                                                                           WorkList list,
                                                                           std::string_view completed_since) {
  std::string word(department == BenchDepartment::Radiology ? "radiology" : "lab");
  // The waiting statement has no $2, so completed_since is bound only for the other list.
  auto rows = list == WorkList::Waiting ? tx.rows<VisitRow>(work_list_statement(list), word)
                                        : tx.rows<VisitRow>(work_list_statement(list), word, completed_since);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<bench_api::BenchVisit> visits;
  visits.reserve(rows->size());
  for (auto& row : *rows) {
    auto tests = read_raw_tests(row.tests);
    // One unreadable array fails the whole list rather than leaving its visit out.
    if (!tests)
      return std::unexpected(
          desk_internal_error(db::DbError{db::kBadResult, fmt::format("work list tests: {}", tests.error().what())}));
    std::vector<QueueTest> listed;
    listed.reserve(tests->size());
    for (auto& raw : *tests) listed.push_back(queue_test(std::move(raw)));
    // A missing registration time becomes an empty text, while a missing middle name, age, sex or
    // mrn stays absent.
    visits.push_back(bench_api::BenchVisit{row.id, std::move(row.slip_number), std::move(row.first_name),
                                           std::move(row.middle_name), std::move(row.surname), std::move(row.age),
                                           std::move(row.sex), std::move(row.mrn),
                                           std::move(row.registered_at).value_or(""), std::move(listed)});
  }
  return visits;
}

}  // namespace zizo::server::desk::bench
