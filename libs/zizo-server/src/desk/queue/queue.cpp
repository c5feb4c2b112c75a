/*
 * Reads the reception desk's live queue: the clinic's visits with their tests and money, in one
 * statement. Each row carries its tests as a JSON array, so no further query is made per visit.
 * The run method checks the timestamp, fetches the rows, then parses each array and moves the
 * fields into the reply. One visit whose tests cannot be read fails the whole read instead of
 * being left out.
 */
#include "queue.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/desk/visit_tests.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zizo::server::desk {
namespace {

using api::desk::queue::QueueTest;
using api::desk::queue::QueueVisit;

// A visit enters by its own registration time or by a test completed since then: one registered
// yesterday whose test was completed this morning is in a queue that starts at midnight. Visits
// with no tests are dropped by the exists condition. The limit applies after the newest-first
// order, so what it cuts off is the oldest.
constexpr std::string_view kQueue = R"sql(
select p.id, coalesce(p.slip_number, '') as slip_number,
coalesce(p.first_name, '') as first_name, p.middle_name, coalesce(p.surname, '') as surname,
p.age, p.sex, p.mrn, p.referred_by,
to_char(p.registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') as registered_at,
coalesce(kobo_of(p.net_amount), 0) as net,
coalesce(kobo_of(p.paid_amount), 0) as paid,
coalesce(kobo_of(p.written_off_amount), 0) as written_off,
coalesce((
select jsonb_agg(jsonb_build_object(
'id', t.id::text, 'test_id', t.test_id, 'test_name', t.test_name, 'department', t.department,
'status', t.status, 'package_name', t.package_name,
'completed_at', to_char(t.completed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
order by t.created_at, t.id)
from patient_tests t where t.patient_id = p.id), '[]'::jsonb) as tests
from patients p
where p.organization_id = get_my_org_id()
and p.id in (select r.id from patients r
where r.organization_id = get_my_org_id() and r.registered_at >= $1::timestamptz
union
select t.patient_id from patient_tests t
where t.organization_id = get_my_org_id() and t.status = 'completed'
and t.completed_at >= $1::timestamptz)
and exists (select 1 from patient_tests t where t.patient_id = p.id)
order by p.registered_at desc, p.id desc
limit $2
)sql";

constexpr std::int64_t kQueueLimit = 5000;

// The optional fields are the columns the statement leaves nullable; the others are wrapped in
// coalesce there, apart from the id. Dropping a coalesce means making its field optional.
struct VisitRow {
  std::int64_t id = 0;
  std::string slip_number;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::optional<std::string> referred_by;
  std::optional<std::string> registered_at;
  std::int64_t net = 0;
  std::int64_t paid = 0;
  std::int64_t written_off = 0;
  std::string tests;  // a JSON array of RawTest
};
BOOST_DESCRIBE_STRUCT(VisitRow, (),
                      (id, slip_number, first_name, middle_name, surname, age, sex, mrn, referred_by, registered_at,
                       net, paid, written_off, tests))

}  // namespace

std::expected<std::vector<QueueVisit>, ApiError> run(Context& ctx, const api::desk::query::Queue& query) {
  // The statement casts this text to timestamptz, so a malformed value is stopped here and not
  // left to fail as a database error.
  if (!api::is_rfc3339(query.since)) return std::unexpected(ApiError{ErrorCode::Internal, "since is not a timestamp"});
  auto rows = ctx.tx.rows<VisitRow>(kQueue, query.since, kQueueLimit);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<QueueVisit> visits;
  visits.reserve(rows->size());
  for (auto& row : *rows) {
    auto raw = read_raw_tests(row.tests);
    if (!raw) return std::unexpected(desk_internal_error(db::DbError{db::kBadResult, "tests: " + raw.error().what()}));
    std::vector<QueueTest> tests;
    tests.reserve(raw->size());
    for (auto& test : *raw) tests.push_back(queue_test(std::move(test)));
    // The values follow the order of QueueVisit's members, so a change to that type must be
    // matched here. A missing registration time becomes empty text.
    visits.push_back({row.id, std::move(row.slip_number), std::move(row.first_name), std::move(row.middle_name),
                      std::move(row.surname), std::move(row.age), std::move(row.sex), std::move(row.mrn),
                      std::move(row.referred_by), std::move(row.registered_at).value_or(""), row.net, row.paid,
                      row.written_off, std::move(tests)});
  }
  return visits;
}

}  // namespace zizo::server::desk
