/*
 * Saves one test of the catalogue together with its price, then audits what changed. The earlier
 * test and price are read before the two upserts, since afterwards the old values would be gone.
 * The audit is split in two: one entry for the test's descriptive members and one for its price,
 * each written only when there is something to tell. The reply returns the id, which may have been
 * created here.
 */
#include "catalogue.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/server/tokens.hpp"

#include <chrono>

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;
using api::rules::TestRow;

// The test as it stood: the clinic's own version, else the built-in one.
std::optional<TestRow> previous_test(const std::vector<TestRow>& custom, const std::string& id) {
  // The custom rows are searched first because a clinic's saved version stands in for the built-in
  // test of the same id. The result is a copy, so it does not depend on the list it was found in.
  if (const auto* own = api::rules::find_by_key(custom, id)) return *own;
  auto builtin = api::rules::catalogue_rows();
  if (const auto* entry = api::rules::find_by_key(builtin, id)) return *entry;
  return std::nullopt;
}

// Returns a pointer into the given vector, valid only while that vector is left alone, or null
// when the test has no price row.
const wire::PriceRow* previous_price(const std::vector<wire::PriceRow>& prices, const std::string& id) {
  for (const auto& row : prices)
    if (row.test_id == id) return &row;
  return nullptr;
}

// The members an edit changed, among name, department, category and specimen.
std::optional<std::pair<json::Value, json::Value>> test_changes(const TestRow& before, const TestRow& after) {
  // Both objects grow in step and so hold the same members. If only the department changes from A
  // to B, one holds department A and the other department B, and the remaining members are left
  // out.
  json::Object was;
  json::Object now;
  auto compare = [&](std::string_view member, const std::string& old_value, const std::string& new_value) {
    if (old_value == new_value) return;
    was.push_back({std::string(member), old_value});
    now.push_back({std::string(member), new_value});
  };
  compare("name", before.name, after.name);
  compare("department", before.department, after.department);
  compare("category", before.category, after.category);
  compare("specimen", before.specimen, after.specimen);
  if (now.empty()) return std::nullopt;
  return std::pair{json::Value(std::move(was)), json::Value(std::move(now))};
}

// A new test is recorded with its after state alone. An edit writes nothing when no earlier
// version was found or when none of the compared members differ.
void audit_test(db::Tx& tx, const Actor& caller, const TestRow& test, bool is_new,
                const std::optional<TestRow>& previous) {
  TariffAuditEntry entry{.entity_type = "custom_test", .entity_id = test.id, .entity_label = test.name};
  if (is_new) {
    entry.action = "catalogue.test_added";
    entry.after = json::Object{{"department", test.department}, {"category", test.category}};
  } else {
    if (!previous) return;
    auto changes = test_changes(*previous, test);
    if (!changes) return;
    entry.action = "catalogue.test_updated";
    entry.before = std::move(changes->first);
    entry.after = std::move(changes->second);
  }
  (void)record_tariff_audit(tx, caller, entry);
}

}  // namespace

Reply save_test(Context& ctx, const wire::tariff_command::SaveTest& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& caller = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  if (api::unicode::trim(request.test.name).empty())
    return std::unexpected(ApiError{ErrorCode::TariffRefused, "Test name is required."});
  if (auto refusal = price_refusal(request.price.price, request.price.commission_type, request.price.commission_value))
    return std::unexpected(std::move(*refusal));
  auto custom = read_custom_tests(tx);
  if (!custom) return std::unexpected(std::move(custom.error()));
  auto previous = previous_test(*custom, request.test.id);
  auto prices = read_test_prices(tx);
  if (!prices) return std::unexpected(std::move(prices.error()));
  const auto* old_price = previous_price(*prices, request.test.id);
  // A new test, or one without a price row, is compared with no commission and a price of zero. A
  // first price of 200000 is thus audited as a change from 0.
  PriceSetting before{"none", 0, 0};
  if (!request.is_new && old_price)
    before = {old_price->commission_type, old_price->price, old_price->commission_value};

  TestRow test = request.test;
  // An id is created only for a new test that came without one; an id sent with the request is
  // kept.
  if (request.is_new && api::unicode::trim(test.id).empty()) test.id = tokens::time_ordered_uuid(now);
  wire::PriceRow price = request.price;
  // The price takes the test's final id whatever the request put there, so both rows are stored
  // under the same key.
  price.test_id = test.id;

  if (auto written = upsert_custom_test(tx, caller, test); !written) return std::unexpected(written.error());
  if (auto written = upsert_test_price(tx, caller, price); !written) return std::unexpected(written.error());

  audit_test(tx, caller, test, request.is_new, previous);
  if (auto changes = price_changes(before, {price.commission_type, price.price, price.commission_value})) {
    (void)record_tariff_audit(tx, caller,
                              {.action = "price.changed",
                               .entity_type = "test_price",
                               .entity_id = test.id,
                               .entity_label = test.name,
                               .before = std::move(changes->first),
                               .after = std::move(changes->second)});
  }
  // The id is moved out last, after the audit entries have used it.
  return wire::tariff_reply::TestSaved{std::move(test.id)};
}

}  // namespace zizo::server::desk::tariff
