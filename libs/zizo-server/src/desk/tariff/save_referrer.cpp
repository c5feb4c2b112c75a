/*
 * Adds or edits a referring doctor or facility, then records the consent given on the same form.
 * The referrer is written and audited first, because the consent row needs its id. A failure to
 * write the referrer ends the command, while a failure to store the consent only sets a flag in
 * the reply. Whether the form carries an id decides between insert and update.
 */
#include "referrer_commands.hpp"

#include "../desk/cleaned.hpp"

#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/savepoint.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>

namespace zizo::server::desk::tariff {
namespace {

constexpr std::string_view kNewDoctor =
    "insert into referring_doctors (organization_id, name, facility_id, phone, email, is_active)\n"
    "values (get_my_org_id(), $1, $2::uuid, $3, $4, $5) returning id::text";
// A null facility, phone or email keeps the stored value, so this statement cannot clear those
// fields. The name and the active flag are overwritten on each edit.
constexpr std::string_view kEditDoctor =
    "update referring_doctors set name = $2, facility_id = coalesce($3::uuid, facility_id),\n"
    "phone = coalesce($4, phone), email = coalesce($5, email), is_active = $6\n"
    "where id = $1::uuid and organization_id = get_my_org_id() returning id::text";
constexpr std::string_view kNewFacility =
    "insert into referring_facilities (organization_id, name, address, phone, email, is_active)\n"
    "values (get_my_org_id(), $1, $2, $3, $4, $5) returning id::text";
// Follows the doctor's edit: a null address, phone or email leaves the stored one in place.
constexpr std::string_view kEditFacility =
    "update referring_facilities set name = $2, address = coalesce($3, address),\n"
    "phone = coalesce($4, phone), email = coalesce($5, email), is_active = $6\n"
    "where id = $1::uuid and organization_id = get_my_org_id() returning id::text";

// A phone with no WhatsApp identity writes no row, which the reply reports.
// The consent says which kind of referrer it names ($8): a doctor and a
// facility are both named by uuids.
constexpr std::string_view kRecordConsent =
    "insert into messaging_consents (id, organization_id, phone, category, status, subject_type, subject_id,\n"
    "subject_kind, wording_version, channel, recorded_by_profile_id, recorded_by_name, recorded_at, created_at)\n"
    "select $1::uuid, get_my_org_id(), w, 'referrer', $2, 'referrer', $3, $8, 'referrer-v1', 'referrer_form',\n"
    "$4::uuid, $5, $7::timestamptz, $7::timestamptz\n"
    "from (select public.wa_id_of($6) as w) x where w is not null";

constexpr std::string_view kConsentSavepoint = "zizo_tariff_consent";

struct IdRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(IdRow, (), (id))

std::expected<std::optional<IdRow>, db::DbError> write_referrer(db::Tx& tx, const wire::SaveReferrer& form,
                                                                const std::string& name) {
  // Cleans the optional texts, then picks one of four statements by kind and by presence of an id.
  // The edits take the id as their first parameter, which moves the others up by one place. Only
  // doctors carry a facility and only facilities an address.
  auto phone = referrers::cleaned(form.phone);
  auto email = referrers::cleaned(form.email);
  if (form.kind == wire::ReferrerKind::Doctor) {
    auto facility = referrers::cleaned(form.facility_id);
    if (!form.id) return tx.one_or_none<IdRow>(kNewDoctor, name, facility, phone, email, form.is_active);
    return tx.one_or_none<IdRow>(kEditDoctor, *form.id, name, facility, phone, email, form.is_active);
  }
  auto address = referrers::cleaned(form.address);
  if (!form.id) return tx.one_or_none<IdRow>(kNewFacility, name, address, phone, email, form.is_active);
  return tx.one_or_none<IdRow>(kEditFacility, *form.id, name, address, phone, email, form.is_active);
}

// NoNumber means the statement ran but inserted nothing, as no WhatsApp identity came from the
// phone. Failed means an error kept the consent from being stored.
enum class Consent { Recorded, NoNumber, Failed };

// The consent row. Its failure never fails the form: the referrer is saved
// either way, and the reply tells the desk.
Consent record_consent(db::Tx& tx, const Actor& caller, const wire::SaveReferrer& form, const std::string& referrer_id,
                       bool granted, std::chrono::system_clock::time_point now) {
  // In Postgres a failed statement blocks the rest of its transaction until a rollback to a
  // savepoint. Without one here, a consent that fails would take the saved referrer down with it.
  auto written = in_savepoint(tx, kConsentSavepoint, [&] {
    // The same moment feeds the row's id and both of its timestamps.
    return tx.query(kRecordConsent, tokens::time_ordered_uuid(now), std::string_view(granted ? "granted" : "withdrawn"),
                    referrer_id, caller.user_id, caller.full_name, form.phone, api::utc_millis_text(now),
                    std::string_view(form.kind == wire::ReferrerKind::Facility ? "facility" : "doctor"));
  });
  // A savepoint that could not be taken tried nothing.
  if (!written) return Consent::Failed;
  // There are two layers of result: the outer one tells whether the savepoint worked, the inner
  // one whether the statement did.
  if (!*written) {
    log::warn("zizo_server::desk::tariff::referrers", "tariff: consent not recorded: {}", written->error().text());
    return Consent::Failed;
  }
  return (*written)->affected() > 0 ? Consent::Recorded : Consent::NoNumber;
}

}  // namespace

Reply save_referrer(Context& ctx, const wire::SaveReferrer& form) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  auto kind = referrer_table(form.kind);
  // The trimmed name is the one checked, stored and used as the audit label, so a name made of
  // spaces is refused as empty.
  auto name = std::string(api::unicode::trim(form.name));
  if (name.empty()) {
    return std::unexpected(ApiError{ErrorCode::TariffRefused, form.kind == wire::ReferrerKind::Doctor
                                                                  ? "Doctor name is required."
                                                                  : "Facility name is required."});
  }
  auto saved = write_referrer(tx, form, name);
  if (!saved) return std::unexpected(db_refusal(ErrorCode::TariffRefused, saved.error()));
  // An insert returns its new row, so an empty result means an edit whose id matched nothing in
  // this clinic.
  if (!*saved) return std::unexpected(tariff_row_gone(kind.table));
  // Refers into saved, which has to stay in place until the consent is recorded.
  const auto& referrer_id = (*saved)->id;

  (void)record_tariff_audit(tx, caller,
                            {.action = form.id ? "referrer.updated" : "referrer.added",
                             .entity_type = std::string(kind.entity_type),
                             .entity_id = referrer_id,
                             .entity_label = name});

  // Stays false when the form makes no consent choice. A grant for a phone without an identity
  // sets it, a withdrawal for the same phone does not, and a failed write sets it for both.
  bool unreachable = false;
  if (form.statement_consent) {
    bool granted = *form.statement_consent;
    auto consent = record_consent(tx, caller, form, referrer_id, granted, now);
    // A withdrawal the phone cannot carry asks nothing of it; one that could
    // not be stored is as unheard as a refused grant.
    unreachable = consent == Consent::Failed || (granted && consent == Consent::NoNumber);
  }
  return wire::tariff_reply::ReferrerSaved{unreachable};
}

}  // namespace zizo::server::desk::tariff
