/*
 * Decides at which clinics a phone number counts as confirmed, and whether a visit includes a
 * sensitive test. Confirmation draws on two records, messages received from the number and visits
 * it has unlocked, which are weighed against the visits the caller passes in. The check for a
 * single clinic narrows the visits first and then goes the same way.
 */
#include "reads.hpp"

#include "zizo/api/desk/portal/confirmed.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::portal {
namespace {

// ilike finds the phrase anywhere in the body and in any letter case.
constexpr std::string_view kConfirmMessages =
    "select organization_id::text as organization_id, body from whatsapp_messages "
    "where wa_id = $1 and direction = 'in' and body ilike '%confirm my number%' limit 50";

constexpr std::string_view kUnlocks = "select visit_id from portal_unlock_attempts where wa_id = $1 and ok limit 200";

struct MessageRow {
  std::optional<std::string> organization_id;
  std::optional<std::string> body;
};
BOOST_DESCRIBE_STRUCT(MessageRow, (), (organization_id, body))

struct UnlockRow {
  std::optional<std::string> visit_id;
};
BOOST_DESCRIBE_STRUCT(UnlockRow, (), (visit_id))

}  // namespace

std::unordered_set<std::string> confirmed_clinics(db::Tx& tx, std::string_view wa_id,
                                                  std::span<const row::PortalPatient> visits) {
  // With no visits there is no clinic to confirm, so both reads are spared.
  if (visits.empty()) return {};
  auto message_rows = tx.rows<MessageRow>(kConfirmMessages, wa_id);
  auto unlock_rows = tx.rows<UnlockRow>(kUnlocks, wa_id);
  // A failed read counts as no confirmation: the caller gets an empty set, not an error, and
  // number_confirmed_at then answers false.
  if (!message_rows || !unlock_rows) return {};

  std::vector<api::desk::portal::ConfirmMessage> messages;
  // A message without a clinic or a body is passed over.
  for (auto& m : *message_rows)
    if (m.organization_id && m.body) messages.push_back({std::move(*m.organization_id), std::move(*m.body)});
  std::unordered_set<std::int64_t> unlocked;
  // The visit id is stored as nullable text; a null, or a text that yields no id, is skipped. The
  // set folds repeated unlocks of one visit into one entry.
  for (const auto& u : *unlock_rows)
    if (auto id = u.visit_id ? api::desk::portal::unlocked_visit_id(*u.visit_id) : std::nullopt) unlocked.insert(*id);
  return api::desk::portal::clinics_confirmed(messages, unlocked, visits);
}

std::expected<bool, ApiError> number_confirmed_at(db::Tx& tx, std::string_view wa_id, std::string_view clinic) {
  auto visits = portal_visits(tx, PortalIdentity{PortalIdentityKind::Phone, std::string(wa_id)});
  if (!visits) return std::unexpected(std::move(visits.error()));
  // Only this clinic's visits go on, so an empty list here ends in false without reading messages
  // or unlocks.
  auto at_clinic = api::desk::portal::visits_of_clinic(std::move(*visits), clinic);
  return confirmed_clinics(tx, wa_id, at_clinic).contains(std::string(clinic));
}

std::expected<bool, ApiError> visit_is_sensitive(db::Tx& tx, std::int64_t visit_id) {
  auto tests = portal_visit_tests(tx, visit_id);
  if (!tests) return std::unexpected(std::move(tests.error()));
  return api::desk::portal::group_has_sensitive_test(*tests);
}

}  // namespace zizo::server::desk::portal
