/*
 * Puts paid commissions back to pending for a list of visits, as a whole or not at all. The visits
 * are updated first and judged afterwards from the returned rows: a missing visit or one paid by a
 * payout refuses the command. Only then are the audit entries written, together in one call.
 */
#include "commission_commands.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <vector>

namespace zizo::server::desk::tariff {
namespace {

// The payout id is left untouched by the update, so the returned flag still tells whether a payout
// covered the visit. One row comes back for each visit updated.
constexpr std::string_view kReverse = R"sql(
update patients set commission_status = 'pending', commission_paid_at = null, commission_paid_notes = null
where organization_id = get_my_org_id() and id = any($1)
returning commission_payout_id is not null as by_payout
)sql";

struct ReversedRow {
  bool by_payout = false;
};
BOOST_DESCRIBE_STRUCT(ReversedRow, (), (by_payout))

std::vector<std::int64_t> distinct_ids(std::span<const wire::ReversePair> visits) {
  std::vector<std::int64_t> ids;
  ids.reserve(visits.size());
  for (const auto& [id, label] : visits) ids.push_back(id);
  // Sorting has to come first, since unique drops only neighbouring repeats: 7, 3, 7 becomes 3, 7.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

Reply reverse_commissions(Context& ctx, std::span<const wire::ReversePair> visits, std::string_view reason,
                          const std::optional<std::string>& reverses_id) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  if (visits.empty()) return wire::tariff_reply::Reversed{};
  auto ids = distinct_ids(visits);
  auto rows = tx.rows<ReversedRow>(kReverse, ids);
  if (!rows) return std::unexpected(db_refusal(ErrorCode::TariffRefused, rows.error()));
  // Either refusal undoes the update with the rest of the command.
  if (rows->size() != ids.size()) return std::unexpected(tariff_row_gone("patients", rows->size(), ids.size()));
  // A payout's voucher was printed for that money: it stays paid.
  if (std::ranges::any_of(*rows, &ReversedRow::by_payout))
    return std::unexpected(
        ApiError{ErrorCode::TariffRefused, "A commission paid by a payout cannot be put back to pending."});

  std::vector<TariffAuditEntry> entries;
  entries.reserve(visits.size());
  for (const auto& [id, label] : visits) {
    entries.push_back({.action = "commission.reversed",
                       .entity_type = "patient",
                       .entity_id = std::to_string(id),
                       .entity_label = label,
                       .reason = std::string(reason),
                       .reverses_id = reverses_id});
  }
  record_tariff_audits(tx, caller, entries);
  return wire::tariff_reply::Reversed{};
}

}  // namespace zizo::server::desk::tariff
