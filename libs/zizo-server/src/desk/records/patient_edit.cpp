/*
 * Saves a desk's correction to one visit and, where the visit is linked to one, to the person's
 * profile, all on the request's transaction. The old phone and email are read before the updates,
 * because the audit compares them with the new ones. A row that is not found in the caller's
 * clinic, or a failed update, ends the command before the audit. An edit that leaves both contacts
 * alone is saved without an audit entry.
 */
#include "frame.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/phone.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/db/param.hpp"

#include <boost/describe/class.hpp>

#include <string>

namespace zizo::server::desk::records {
namespace {

namespace json = api::json;

constexpr std::string_view kVisit =
    "select phone, email, patient_profile_id from patients where id = $1 and organization_id = get_my_org_id()";

constexpr std::string_view kUpdateVisit =
    "update patients set first_name = $2, surname = $3, middle_name = $4, age = $5, sex = $6, phone = $7,\n"
    "email = $8, address = $9, referred_by = $10, referring_facility = $11\n"
    "where id = $1 and organization_id = get_my_org_id()";

// Age and the referral fields are missing here because they are saved on the visit alone; sex and
// the contacts are written to both rows.
constexpr std::string_view kUpdatePerson =
    "update patient_profiles set first_name = $2, surname = $3, middle_name = $4, phone = $5, email = $6,\n"
    "address = $7, sex = $8, updated_at = $9::timestamptz\n"
    "where id = $1 and organization_id = get_my_org_id()";

struct VisitContacts {
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::int64_t> patient_profile_id;
};
BOOST_DESCRIBE_STRUCT(VisitContacts, (), (phone, email, patient_profile_id))

const ApiError kGone{ErrorCode::RecordsGone,
                     "This patient was changed or removed by someone else. Refresh the patients list."};

// The database's own refusal is worth showing; anything else is not.
ApiError save_refused(const db::DbError& error) {
  if (error.from_server) return ApiError{ErrorCode::RecordsRefused, error.message};
  return ApiError{ErrorCode::RecordsRefused, "The patient could not be saved. Try again."};
}

// An update that matches no row is no database error, so the count is checked too: a row removed
// since it was read gives 0 and is reported as gone.
std::expected<void, ApiError> changed_one(const std::expected<db::Result, db::DbError>& update) {
  if (!update) return std::unexpected(save_refused(update.error()));
  if (update->affected() == 0) return std::unexpected(kGone);
  return {};
}

json::Value masked(std::string_view contact) { return json::or_null(api::rules::export_phone_text(contact)); }

}  // namespace

std::expected<wire::RecordsReply, ApiError> edit_patient(Context& ctx, const wire::PatientEdit& edit) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  // Trimming serves this check only: a name of blanks is refused, but " Ada" is stored with its
  // space.
  if (api::unicode::trim(edit.first_name).empty() || api::unicode::trim(edit.surname).empty() ||
      api::unicode::trim(edit.age).empty() || api::unicode::trim(edit.phone).empty())
    return std::unexpected(ApiError{ErrorCode::RecordsRefused, "First name, surname, age and phone are all needed."});

  // Two layers of failure: the outer one is a failed query, the inner one a visit that does not
  // exist or belongs to another clinic.
  auto visit = tx.one_or_none<VisitContacts>(kVisit, edit.patient_id);
  if (!visit) return std::unexpected(desk_internal_error(visit.error()));
  if (!*visit) return std::unexpected(kGone);

  auto visit_update =
      tx.query(kUpdateVisit, edit.patient_id, edit.first_name, edit.surname, edit.middle_name, edit.age, edit.sex,
               edit.phone, edit.email, edit.address, edit.referred_by, edit.referring_facility);
  if (auto done = changed_one(visit_update); !done) return std::unexpected(std::move(done.error()));

  // A visit without a linked person is complete after its own update. If the person's update
  // fails, the visit's update has already run and nothing here undoes it; that is left to whoever
  // owns the transaction.
  if (auto profile = (*visit)->patient_profile_id) {
    auto person_update = tx.query(kUpdatePerson, *profile, edit.first_name, edit.surname, edit.middle_name, edit.phone,
                                  edit.email, edit.address, edit.sex, api::utc_millis_text(now));
    if (auto done = changed_one(person_update); !done) return std::unexpected(std::move(done.error()));
  }

  // A null contact compares as "", so leaving an unset email blank counts as no change.
  const std::string old_phone = (*visit)->phone.value_or("");
  const std::string old_email = (*visit)->email.value_or("");
  // Compared without outer white space: "0803 " against "0803" is no change and is not audited,
  // though the new text has been stored.
  const bool phone_changed = api::unicode::trim(edit.phone) != api::unicode::trim(old_phone);
  const bool email_changed = api::unicode::trim(edit.email) != api::unicode::trim(old_email);
  if (!phone_changed && !email_changed) return wire::records_reply::Done{};

  // Both objects get the same keys, and only for contacts that changed, so the entry shows old and
  // new side by side.
  json::Object before;
  json::Object after;
  if (phone_changed) {
    before.emplace_back("phone", masked(old_phone));
    after.emplace_back("phone", masked(edit.phone));
  }
  if (email_changed) {
    before.emplace_back("email", masked(old_email));
    after.emplace_back("email", masked(edit.email));
  }
  record_audit_entry(tx, kRecordsAudit, actor,
                     RecordsAuditEntry{"patient.contact_changed", "patient", std::to_string(edit.patient_id),
                                       edit.first_name + " " + edit.surname, json::Value(std::move(before)),
                                       json::Value(std::move(after)), std::nullopt, std::nullopt});
  return wire::records_reply::Done{};
}

}  // namespace zizo::server::desk::records
