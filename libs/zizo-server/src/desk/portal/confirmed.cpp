#include "reads.hpp"

#include "zizo/api/desk/portal/confirmed.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::portal {
namespace {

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
  if (visits.empty()) return {};
  auto message_rows = tx.rows<MessageRow>(kConfirmMessages, wa_id);
  auto unlock_rows = tx.rows<UnlockRow>(kUnlocks, wa_id);
  if (!message_rows || !unlock_rows) return {};

  std::vector<api::desk::portal::ConfirmMessage> messages;
  for (auto& m : *message_rows)
    if (m.organization_id && m.body) messages.push_back({std::move(*m.organization_id), std::move(*m.body)});
  std::unordered_set<std::int64_t> unlocked;
  for (const auto& u : *unlock_rows)
    if (auto id = u.visit_id ? api::desk::portal::unlocked_visit_id(*u.visit_id) : std::nullopt) unlocked.insert(*id);
  return api::desk::portal::clinics_confirmed(messages, unlocked, visits);
}

}  // namespace zizo::server::desk::portal
