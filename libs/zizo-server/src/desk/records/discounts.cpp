/*
 * Lists the discounts applied in the caller's organization since a given time, newest first, from
 * a single query in which a null amount reads as 0.
 */
#include "reads.hpp"
#include "timestamp.hpp"

namespace zizo::server::desk::records {
namespace {

// Reversals are listed like any other row: the screen nets them.
constexpr std::string_view kDiscountsSince = R"sql(
  select applied_by_profile_id::text as applied_by_profile_id, applied_by_name, kind,
         coalesce(kobo_of(amount), 0) as amount, reason_code
    from visit_discounts
   where organization_id = get_my_org_id() and applied_at >= $1::timestamptz
   order by applied_at desc
)sql";

}  // namespace

std::expected<std::vector<wire::DiscountRow>, ApiError> discounts(Context& ctx, std::string_view since) {
  db::Tx& tx = ctx.tx;
  // Checked before the query casts it to timestamptz; a refusal returns that check's own error and
  // no query runs.
  if (auto checked = check_since(since); !checked) return std::unexpected(checked.error());
  auto rows = tx.rows<wire::DiscountRow>(kDiscountsSince, since);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  return std::move(*rows);
}

}  // namespace zizo::server::desk::records
