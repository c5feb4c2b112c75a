/*
 * Stores the messaging consents given on the registration form, one row for each kind agreed to,
 * once the visit exists. The inserts share one savepoint, so a refused insert costs the consents
 * and not the visit. The caller learns of that through the returned flag, not through an error.
 */
#include "steps.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/desk/savepoint.hpp"

#include <string>

namespace zizo::server::desk::registration {
namespace {

constexpr std::string_view kConsentSavepoint = "zizo_consent";

// A phone without a WhatsApp identity records nothing, and that is no failure.
// The consent names the visit registered, and says so.
constexpr std::string_view kConsent =
    R"sql(insert into messaging_consents (id, organization_id, phone, category, status, subject_type, subject_id,
                    subject_kind, wording_version, channel, recorded_by_profile_id, recorded_by_name, recorded_at,
                    created_at)
             select $1::uuid, get_my_org_id(), w, $2, 'granted', 'patient', $3, 'visit', $4, 'front_desk', $5::uuid,
                    null, now(), now()
               from (select public.wa_id_of($6) as w) x where w is not null)sql";

struct Candidate {
  std::string_view category;
  std::string_view wording_version;
};

}  // namespace

// False means nothing was left unrecorded, either because no consent was given or because the
// inserts went through. True means they were refused; the caller passes it on as consent_failed.
std::expected<bool, ApiError> record_consents(db::Tx& tx, const Registration& registration, std::int64_t visit_id,
                                              std::string_view user_id) {
  std::vector<Candidate> asked;
  if (registration.consent_service) asked.push_back({"service", "service-v2"});
  if (registration.consent_marketing) asked.push_back({"marketing", "marketing-v1"});
  if (asked.empty()) return false;

  // In a savepoint: the whole registration would otherwise be left in a
  // failed transaction.
  auto recorded = in_savepoint(tx, kConsentSavepoint, [&]() -> std::expected<void, db::DbError> {
    for (const auto& candidate : asked) {
      auto inserted = tx.query(kConsent, auth::random_uuid(), candidate.category, std::to_string(visit_id),
                               candidate.wording_version, user_id, registration.phone);
      // The first failure ends the loop: with both consents given, a refused service row means the
      // marketing row is not tried.
      if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    return {};
  });
  // The outer result is the savepoint's own failure and ends the registration; the inner one is
  // the outcome of the inserts and is only logged.
  if (!recorded) return std::unexpected(desk_internal_error(recorded.error()));
  if (*recorded) return false;
  log::warn(kLog, "consent not recorded: {}", recorded->error().text());
  return true;
}

}  // namespace zizo::server::desk::registration
