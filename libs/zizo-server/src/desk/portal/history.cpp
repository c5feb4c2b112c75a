/*
 * Builds the visit history for a portal session. The token gives an identity, the identity its
 * visits, and the visits their tests and clinics, which history_clinics joins into the answer. A
 * failure to read visits, tests or clinics ends the request with that error.
 */
#include "queries.hpp"
#include "reads.hpp"

#include <algorithm>

namespace zizo::server::desk::portal {

std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t,
                                             const query::History& history) {
  auto identity = portal_session_identity(secret, history.token);
  if (!identity) return std::unexpected(ApiError{ErrorCode::PortalSessionOver, std::nullopt});
  auto visits = portal_visits(tx, *identity);
  if (!visits) return std::unexpected(std::move(visits.error()));

  std::vector<std::string> clinic_ids;
  clinic_ids.reserve(visits->size());
  for (const auto& visit : *visits) clinic_ids.push_back(visit.organization_id);
  // unique drops only equal neighbours, so the sort must come first: clinics b, a, b become a, b,
  // and each is asked for once.
  std::sort(clinic_ids.begin(), clinic_ids.end());
  clinic_ids.erase(std::unique(clinic_ids.begin(), clinic_ids.end()), clinic_ids.end());

  auto tests = portal_tests(tx, *visits);
  if (!tests) return std::unexpected(std::move(tests.error()));
  auto clinics = portal_clinics(tx, clinic_ids);
  if (!clinics) return std::unexpected(std::move(clinics.error()));
  // Confirmation is looked up by phone number, so for an email session the set stays empty and no
  // lookup is made.
  std::unordered_set<std::string> confirmed;
  if (identity->kind == PortalIdentityKind::Phone) confirmed = confirmed_clinics(tx, identity->text, *visits);

  return api::desk::portal::portal_answer::History{
      identity->kind, identity->text,
      api::desk::portal::history_clinics(identity->kind, *visits, *tests, *clinics, confirmed)};
}

}  // namespace zizo::server::desk::portal
