/*
 * Reads the clinic's price rows for billing with one query on the given transaction, then maps
 * them to PriceRow by column position. A failed query and a result that does not fit PriceRow both
 * come back as an internal error.
 */
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/setup_reads.hpp"

namespace zizo::server::desk::setup {
namespace {

// The column order must follow PriceRow's members, because names play no part in the mapping.
constexpr std::string_view kTestPrices = R"sql(
select test_id, coalesce(kobo_of(price), 0), commission_type,
coalesce(kobo_of(commission_value), 0), coalesce(kobo_of(average_cost), 0),
staff_bonus_type, coalesce(kobo_of(staff_bonus_value), 0)
from test_prices where organization_id = get_my_org_id() and test_id is not null
)sql";

}  // namespace

std::expected<std::vector<api::billing::PriceRow>, ApiError> test_prices(db::Tx& tx) {
  auto result = tx.query(kTestPrices);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto rows = db::by_position<api::billing::PriceRow>(*result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  return std::move(*rows);
}

}  // namespace zizo::server::desk::setup
