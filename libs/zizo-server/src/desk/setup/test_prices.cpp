#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/setup_reads.hpp"

namespace zizo::server::desk::setup {
namespace {

constexpr std::string_view kTestPrices = R"sql(
select test_id, round(coalesce(price, 0) * 100)::bigint, commission_type,
round(coalesce(commission_value, 0) * 100)::bigint, round(coalesce(average_cost, 0) * 100)::bigint,
staff_bonus_type, round(coalesce(staff_bonus_value, 0) * 100)::bigint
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
