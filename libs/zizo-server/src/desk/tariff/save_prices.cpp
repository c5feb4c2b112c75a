/*
 * Saves a list of test prices in one statement and audits those that differ from what was stored.
 * Every row is checked first, then the current prices are read, then the new ones are written, and
 * last the two are compared. The reply carries the number of changed prices, not the number of
 * rows sent.
 */
#include "catalogue.hpp"

#include "zizo/server/db/param.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zizo::server::desk::tariff {
namespace {

// Amounts arrive as whole hundredths and are stored as decimals: 150050 becomes 1500.50. Without
// the numeric cast the integer division would drop the last two digits. Postgres refuses the whole
// statement if one list names the same test twice, because a conflict update may not touch a row a
// second time.
constexpr std::string_view kSavePrices = R"sql(
insert into test_prices (organization_id, test_id, test_name, price, commission_type, commission_value)
select get_my_org_id(), t.id, t.name, t.price::numeric / 100, t.kind, t.val::numeric / 100
from unnest($1::text[], $2::text[], $3::bigint[], $4::text[], $5::bigint[]) as t(id, name, price, kind, val)
on conflict (organization_id, test_id) do update set
  test_name = excluded.test_name, price = excluded.price, commission_type = excluded.commission_type,
  commission_value = excluded.commission_value
)sql";

// Parallel columns: the same index in all five vectors describes one test. The unnest pairs them
// by position, so they must stay equally long.
struct PriceColumns {
  std::vector<std::string> ids;
  std::vector<std::string> names;
  std::vector<std::int64_t> prices;
  std::vector<std::string> kinds;
  std::vector<std::int64_t> values;
};

PriceColumns columns_of(std::span<const wire::PriceInput> rows) {
  PriceColumns columns;
  for (const auto& row : rows) {
    columns.ids.push_back(row.test_id);
    columns.names.push_back(row.test_name);
    columns.prices.push_back(row.price);
    columns.kinds.push_back(row.commission_type);
    columns.values.push_back(row.commission_value);
  }
  return columns;
}

}  // namespace

Reply save_prices(Context& ctx, std::span<const wire::PriceInput> rows) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  // One refused row ends the command before anything is read or written.
  for (const auto& row : rows)
    if (auto refusal = price_refusal(row.price, row.commission_type, row.commission_value))
      return std::unexpected(std::move(*refusal));
  // Must run before the save, or the audit would compare the new prices with themselves.
  auto current = read_test_prices(tx);
  if (!current) return std::unexpected(std::move(current.error()));
  auto columns = columns_of(rows);
  auto saved = tx.query(kSavePrices, columns.ids, columns.names, columns.prices, columns.kinds, columns.values);
  if (!saved) return std::unexpected(db_refusal(ErrorCode::TariffRefused, saved.error()));

  // The keys and pointers refer into the rows of current, which therefore has to outlive this map
  // unchanged.
  std::unordered_map<std::string_view, const wire::PriceRow*> previous;
  for (const auto& old : *current) previous.emplace(old.test_id, &old);

  std::int64_t changed = 0;
  for (const auto& row : rows) {
    // A test without a price row was priced by the list's default rule.
    PriceSetting before{"percentage", 0, 0};
    if (auto found = previous.find(row.test_id); found != previous.end())
      before = {found->second->commission_type, found->second->price, found->second->commission_value};
    // An unchanged row is neither counted nor audited. That includes a test without a price row
    // that is saved as percentage, 0, 0.
    if (before.price == row.price && before.commission_type == row.commission_type &&
        before.commission_value == row.commission_value)
      continue;
    ++changed;
    auto side = [](const PriceSetting& setting) {
      return api::json::Object{{"price", audit_money(setting.price)},
                               {"commission_type", setting.commission_type},
                               {"commission_value", audit_money(setting.commission_value)}};
    };
    (void)record_tariff_audit(tx, caller,
                              {.action = "price.changed",
                               .entity_type = "test_price",
                               .entity_id = row.test_id,
                               .entity_label = row.test_name,
                               .before = side(before),
                               .after = side({row.commission_type, row.price, row.commission_value})});
  }
  return wire::tariff_reply::PricesSaved{changed};
}

}  // namespace zizo::server::desk::tariff
