/*
 * Marks the commissions of a list of visits as paid and reports the outcome visit by visit. A
 * visit that cannot be settled goes to the failed list with its reason and does not stop the
 * others. One audit entry covers everything paid by the call, and none is written when nothing
 * was.
 */
#include "commission_commands.hpp"

#include "zizo/api/unicode.hpp"

#include <boost/describe/class.hpp>

#include <unordered_set>
#include <vector>

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;

constexpr std::string_view kAlreadyPaid = "That commission has already been paid.";

struct SettledRow {
  std::int64_t id = 0;
  bool settled = false;
};
BOOST_DESCRIBE_STRUCT(SettledRow, (), (id, settled))

std::vector<std::int64_t> visit_ids(std::span<const wire::SettlePair> visits) {
  std::vector<std::int64_t> ids;
  ids.reserve(visits.size());
  for (const auto& [id, amount] : visits) ids.push_back(id);
  return ids;
}

}  // namespace

Reply settle_commissions(Context& ctx, std::span<const wire::SettlePair> visits, std::string_view reference,
                         std::string_view label) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  wire::tariff_reply::Settled reply;
  if (visits.empty()) return reply;
  auto notes = api::unicode::trim(reference);
  // A blank reference is stored as null rather than as empty text.
  std::optional<std::string> stored_notes;
  if (!notes.empty()) stored_notes = std::string(notes);

  auto rows = tx.rows<SettledRow>(kSettleCommissions, visit_ids(visits), stored_notes);
  if (!rows) return std::unexpected(db_refusal(ErrorCode::TariffRefused, rows.error()));
  // Known holds each visit the statement returned, settled only those it paid now. The difference
  // separates an already paid visit from one that is gone.
  std::unordered_set<std::int64_t> settled, known;
  for (const auto& row : *rows) {
    known.insert(row.id);
    if (row.settled) settled.insert(row.id);
  }

  api::rules::Kobo amount = 0;
  const std::string gone = *tariff_row_gone("patients").detail;
  // Given 5 at 1000, 5 again and 9 at 500, with only 5 settled and 9 known, visit 5 is paid once.
  // The repeat and 9 fail as already paid, and the amount is 1000.
  for (const auto& [id, commission] : visits) {
    // A visit listed again was paid by its first listing.
    if (settled.erase(id) > 0) {
      reply.paid.push_back(id);
      amount = api::rules::saturating_add(amount, commission);
    } else {
      reply.failed.push_back({id, known.contains(id) ? std::string(kAlreadyPaid) : gone});
    }
  }
  if (reply.paid.empty()) return reply;

  auto count = reply.paid.size();
  // The entry is filed under the first paid visit. Without a label it is named by the count, such
  // as "3 visits".
  reply.audit_id = record_tariff_audit(
      tx, caller,
      {.action = "commission.settled",
       .entity_type = "patient",
       .entity_id = std::to_string(reply.paid.front()),
       .entity_label = label.empty() ? std::to_string(count) + " visits" : std::string(label),
       .after = json::Object{
           {"reference", json::or_null(stored_notes)}, {"count", count}, {"amount", audit_money(amount)}}});
  return reply;
}

}  // namespace zizo::server::desk::tariff
