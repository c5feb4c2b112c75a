/*
 * Reads one visit's results document (the patient, the clinic's letterhead and the completed
 * tests) with a single statement. The callers' texts are formatted into a fixed template, and the
 * visit id is bound as its parameter. The row arrives with the tests as JSON text, which is parsed
 * into typed tests before the other columns are moved into the answer. A failed read or unreadable
 * tests give an internal error, while no matching visit is an empty answer and not an error.
 */
#include "zizo/server/desk/result_document.hpp"

#include "zizo/api/desk/visit/result_tests.hpp"

#include <fmt/format.h>
#include <boost/describe/class.hpp>

namespace zizo::server::desk {
namespace {

namespace visit_api = api::desk::visit;

// {0}: the order of the tests; {1}: the condition on the visit. Both are the
// callers' fixed texts, never input. The tests are the visit's clinic's: the
// portal reads past the row policies, and a row of another clinic, or of
// none, may name the visit.
constexpr std::string_view kDocument = R"sql(
  select p.slip_number,
         coalesce(p.first_name, '') as first_name,
         p.middle_name,
         coalesce(p.surname, '') as surname,
         p.age::text as age,
         p.sex,
         p.mrn,
         p.phone,
         p.email,
         to_char(p.registered_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') as registered_at,
         coalesce((
           select jsonb_agg(jsonb_build_object(
                    'id', t.id::text,
                    'test_id', t.test_id,
                    'test_name', t.test_name,
                    'department', t.department,
                    'specimen', t.specimen,
                    'results', t.results,
                    'notes', t.notes,
                    'completed_by', t.completed_by,
                    'completed_by_title', t.completed_by_title,
                    'completed_by_signature_url', public.zizo_signature_src(t.completed_by_signature_url,
                                                                           t.organization_id),
                    'completed_at', to_char(t.completed_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
                    'package_name', t.package_name)
                  order by {0})
             from patient_tests t
            where t.patient_id = p.id and t.organization_id = p.organization_id
              and t.status = 'completed'), '[]'::jsonb) as tests,
         o.name as org_name,
         o.letterhead_line2,
         o.address as org_address,
         o.phone as org_phone,
         o.email as org_email,
         o.letterhead_html
    from patients p
    join organizations o on o.id = p.organization_id
   where {1}
)sql";

// One row of the statement above. Each member has a column alias of the same name there, so a
// column added to or taken from the select needs the same change here and in the description
// below. The optional members are the columns the select leaves without a coalesce.
struct DocumentRow {
  std::optional<std::string> slip_number;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> age;
  std::optional<std::string> sex;
  std::optional<std::string> mrn;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  // UTC with milliseconds, so a clock time of 09:07:02.5 ends as T09:07:02.500Z. It is null when
  // the visit has no registration time, since to_char of null is null.
  std::optional<std::string> registered_at;
  // The whole array as JSON text. jsonb_agg over no rows gives null, which the statement turns
  // into [], so a visit without completed tests reads as an empty list.
  std::string tests;
  std::optional<std::string> org_name;
  std::optional<std::string> letterhead_line2;
  std::optional<std::string> org_address;
  std::optional<std::string> org_phone;
  std::optional<std::string> org_email;
  std::optional<std::string> letterhead_html;
};
BOOST_DESCRIBE_STRUCT(DocumentRow, (),
                      (slip_number, first_name, middle_name, surname, age, sex, mrn, phone, email, registered_at, tests,
                       org_name, letterhead_line2, org_address, org_phone, org_email, letterhead_html))

}  // namespace

// The condition has to name the visit as $1, because the template holds no placeholder of its own
// and the read binds only the visit id. A literal brace added to the template must be doubled,
// since fmt takes single ones as its fields.
std::string result_document_statement(const ResultDocumentRead& read) {
  return fmt::format(kDocument, read.tests_order, read.visit_condition);
}

std::expected<std::optional<visit_api::ResultDocument>, ApiError> read_result_document(db::Tx& tx,
                                                                                       std::int64_t visit_id,
                                                                                       const ResultDocumentRead& read) {
  auto row = tx.one_or_none<DocumentRow>(result_document_statement(read), visit_id);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // No row means that the condition matched no visit, or that the visit's clinic has no
  // organizations row, as that join is an inner one.
  if (!*row) return std::nullopt;
  auto tests = api::desk::visit::result_tests_from_json((*row)->tests);
  if (!tests) return std::unexpected(desk_internal_error(db::detail::mapping_error("tests: " + tests.error())));
  // The tests are parsed by now and nothing reads the row afterwards, so its strings can be moved
  // out.
  auto& r = **row;
  // A null slip number, registration time or clinic name becomes empty text; the other nullable
  // columns stay optional.
  return visit_api::ResultDocument{.visit_id = visit_id,
                                   .slip_number = std::move(r.slip_number).value_or(""),
                                   .first_name = std::move(r.first_name),
                                   .middle_name = std::move(r.middle_name),
                                   .surname = std::move(r.surname),
                                   .age = std::move(r.age),
                                   .sex = std::move(r.sex),
                                   .mrn = std::move(r.mrn),
                                   .phone = std::move(r.phone),
                                   .email = std::move(r.email),
                                   .registered_at = std::move(r.registered_at).value_or(""),
                                   .clinic = {.name = std::move(r.org_name).value_or(""),
                                              .letterhead_line2 = std::move(r.letterhead_line2),
                                              .address = std::move(r.org_address),
                                              .phone = std::move(r.org_phone),
                                              .email = std::move(r.org_email),
                                              .letterhead_html = std::move(r.letterhead_html)},
                                   .tests = std::move(*tests)};
}

}  // namespace zizo::server::desk
