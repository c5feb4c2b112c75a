/*
 * Checks, stores and compares the price settings of a clinic's tests. The three functions do not
 * call each other: upsert_test_price writes the row as given, so price_refusal has to be asked
 * before it, and price_changes works on two settings already read. Only the upsert touches the
 * database, inside the caller's transaction.
 */
#include "catalogue.hpp"

#include "zizo/server/db/param.hpp"

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;

// Amounts arrive as whole hundredths and are stored as decimals: 150050 becomes 1500.50. The
// divisor must stay 100.0, since bigint / 100 would cut off the kobo. A second write for the same
// clinic and test replaces every other column listed here.
constexpr std::string_view kUpsertPrice = R"sql(
insert into test_prices (organization_id, test_id, test_name, price, commission_type, commission_value,
                         average_cost, staff_bonus_type, staff_bonus_value)
values ($1::uuid, $2, $3, $4::bigint / 100.0, $5, $6::bigint / 100.0, $7::bigint / 100.0, $8, $9::bigint / 100.0)
on conflict (organization_id, test_id) do update set
  test_name = excluded.test_name, price = excluded.price, commission_type = excluded.commission_type,
  commission_value = excluded.commission_value, average_cost = excluded.average_cost,
  staff_bonus_type = excluded.staff_bonus_type, staff_bonus_value = excluded.staff_bonus_value
)sql";

// Percentages are kept in hundredths of a percent.
constexpr std::int64_t kWholePercent = 10000;

}  // namespace

std::optional<ApiError> price_refusal(api::rules::Kobo price, std::string_view commission_type,
                                      std::int64_t commission_value) {
  if (price < 0) return ApiError{ErrorCode::TariffRefused, "A price cannot be below zero."};
  if (commission_value < 0) return ApiError{ErrorCode::TariffRefused, "A commission cannot be below zero."};
  // The same field holds kobo or hundredths of a percent depending on the type, so the ceiling
  // applies to percentages alone: 10000 (100%) passes and 10001 is refused.
  if (commission_type == "percentage" && commission_value > kWholePercent)
    return ApiError{ErrorCode::TariffRefused, "A percentage commission cannot be over 100%."};
  return std::nullopt;
}

std::expected<void, ApiError> upsert_test_price(db::Tx& tx, const Actor& caller, const wire::PriceRow& row) {
  auto written = tx.query(kUpsertPrice, caller.org_id, row.test_id, row.test_name, row.price, row.commission_type,
                          row.commission_value, row.average_cost, row.staff_bonus_type, row.staff_bonus_value);
  if (!written) return std::unexpected(db_refusal(ErrorCode::TariffRefused, written.error()));
  return {};
}

// Builds the before and after objects side by side, so both carry the same keys in the same order
// and hold only what differs. Equal settings give nullopt, which tells the caller there is no
// change to record.
std::optional<std::pair<json::Value, json::Value>> price_changes(const PriceSetting& before,
                                                                 const PriceSetting& after) {
  json::Object was;
  json::Object now;
  if (before.price != after.price) {
    was.push_back({"price", audit_money(before.price)});
    now.push_back({"price", audit_money(after.price)});
  }
  if (before.commission_type != after.commission_type) {
    was.push_back({"commission_type", before.commission_type});
    now.push_back({"commission_type", after.commission_type});
  }
  if (before.commission_value != after.commission_value) {
    was.push_back({"commission_value", audit_money(before.commission_value)});
    now.push_back({"commission_value", audit_money(after.commission_value)});
  }
  if (now.empty()) return std::nullopt;
  return std::pair{json::Value(std::move(was)), json::Value(std::move(now))};
}

}  // namespace zizo::server::desk::tariff
