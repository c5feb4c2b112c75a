#include "reads.hpp"

namespace zizo::server::desk::portal {
namespace {

constexpr std::string_view kVisitsByPhone =
    "select id, organization_id::text as organization_id, patient_profile_id::text as patient_profile_id, mrn, "
    "slip_number, first_name, middle_name, surname, age::text as age, sex, "
    "to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') as registered_at "
    "from public.portal_visits_for_phone($1)";

// The stored address trimmed and lower-cased, as the visit query compares it
// too; the expression index patients_email_norm_idx serves it.
constexpr std::string_view kVisitsByEmail =
    "select id, organization_id::text as organization_id, patient_profile_id::text as patient_profile_id, mrn, "
    "slip_number, first_name, middle_name, surname, age::text as age, sex, "
    "to_char(registered_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') as registered_at "
    "from patients where lower(btrim(email)) = $1 order by registered_at desc limit 500";

// A visit's tests are those of its own clinic. A row of another clinic that
// names the visit (the sync writes rows past the keys), or of none, is none
// of them. The history already holds each visit's clinic, so it sends the
// pairs rather than read the visits again.
constexpr std::string_view kTests =
    "select t.id::text as id, t.patient_id, t.test_name, t.department, t.status "
    "from unnest($1::bigint[], $2::uuid[]) as v(id, organization_id) "
    "join patient_tests t on t.patient_id = v.id "
    "where t.organization_id = v.organization_id";

constexpr std::string_view kVisitTests =
    "select t.id::text as id, t.patient_id, t.test_name, t.department, t.status from patient_tests t "
    "join patients v on v.id = t.patient_id "
    "where t.patient_id = $1 and t.organization_id = v.organization_id";

constexpr std::string_view kClinics =
    "select id::text as id, name, email, phone, address from organizations where id = any($1::uuid[])";

template <class Row>
std::expected<std::vector<Row>, ApiError> read(std::expected<std::vector<Row>, db::DbError> rows) {
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  return std::move(*rows);
}

}  // namespace

std::expected<std::vector<row::PortalPatient>, ApiError> portal_visits(db::Tx& tx, const PortalIdentity& identity) {
  auto sql = identity.kind == PortalIdentityKind::Phone ? kVisitsByPhone : kVisitsByEmail;
  return read(tx.rows<row::PortalPatient>(sql, identity.text));
}

std::expected<std::vector<row::PortalTest>, ApiError> portal_tests(db::Tx& tx,
                                                                   std::span<const row::PortalPatient> visits) {
  if (visits.empty()) return {};
  std::vector<std::int64_t> ids;
  std::vector<std::string> clinics;
  ids.reserve(visits.size());
  clinics.reserve(visits.size());
  for (const auto& visit : visits) {
    ids.push_back(visit.id);
    clinics.push_back(visit.organization_id);
  }
  return read(tx.rows<row::PortalTest>(kTests, db::to_param(ids), db::uuid_array(clinics)));
}

std::expected<std::vector<row::PortalTest>, ApiError> portal_visit_tests(db::Tx& tx, std::int64_t visit) {
  return read(tx.rows<row::PortalTest>(kVisitTests, visit));
}

std::expected<std::vector<row::PortalClinic>, ApiError> portal_clinics(db::Tx& tx,
                                                                       std::span<const std::string> clinics) {
  if (clinics.empty()) return {};
  return read(tx.rows<row::PortalClinic>(kClinics, db::uuid_array(clinics)));
}

}  // namespace zizo::server::desk::portal
