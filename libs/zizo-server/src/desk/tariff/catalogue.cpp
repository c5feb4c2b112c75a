/*
 * Loads the two halves of the tariff catalogue, custom tests and price rows, and turns nullable
 * database columns into the plain values the rules and the wire types expect. Each reader runs one
 * query, stops at its error, and otherwise moves the rows one by one into the result in the order
 * they arrived. Defaults for missing values are chosen here, so later code need not handle nulls.
 */
#include "frame.hpp"

#include "zizo/api/desk/bench/stored_json.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/custom_test_rows.hpp"

#include <boost/describe/class.hpp>

#include <utility>

namespace zizo::server::desk::tariff {
namespace {

namespace json = api::json;

// The select list must keep the order in which PriceListRow is described. A percentage commission
// passes through kobo_of just as a price does, so both carry the same scaling.
constexpr std::string_view kTestPrices =
    "select test_id, test_name, coalesce(kobo_of(price), 0), commission_type, "
    "coalesce(kobo_of(commission_value), 0), coalesce(kobo_of(average_cost), 0), "
    "staff_bonus_type, coalesce(kobo_of(staff_bonus_value), 0) "
    "from test_prices where organization_id = get_my_org_id() and test_id is not null";

// The amounts are plain integers because the query coalesces them to 0, and test_id is plain
// because the query filters out nulls. The text columns may still be null and get their defaults
// in read_test_prices.
struct PriceListRow {
  std::string test_id;
  std::optional<std::string> test_name;
  std::int64_t price = 0;
  std::optional<std::string> commission_type;
  std::int64_t commission_value = 0;
  std::int64_t average_cost = 0;
  std::optional<std::string> staff_bonus_type;
  std::int64_t staff_bonus_value = 0;
};
BOOST_DESCRIBE_STRUCT(PriceListRow, (),
                      (test_id, test_name, price, commission_type, commission_value, average_cost, staff_bonus_type,
                       staff_bonus_value))

std::vector<api::rules::Param> stored_parameters(const std::optional<std::string>& stored) {
  // All or nothing: if the stored list cannot be read as parameters, the test gets an empty list,
  // not the readable part of it.
  auto params = api::rules::Param::deserialize(api::desk::bench::json_value_from_text(stored));
  return params ? std::move(*params) : std::vector<api::rules::Param>{};
}

// A package's members: the strings of a stored array, anything else skipped.
std::vector<std::string> stored_ids(const std::optional<std::string>& stored) {
  std::vector<std::string> ids;
  auto value = api::desk::bench::json_value_from_text(stored);
  // A value that is not an array gives no ids; ["a", 3, "b"] gives a and b.
  if (const auto* items = value.get_if<json::Array>()) {
    for (const auto& item : *items)
      if (const auto* id = item.get_if<std::string>()) ids.push_back(*id);
  }
  return ids;
}

// A null department reads as lab and a null kind as investigation; the other null texts become
// empty.
api::rules::TestRow test_row(CustomTestRow row) {
  return api::rules::TestRow{
      .id = std::move(row.id),
      .name = row.name.value_or(""),
      .department = row.department.value_or("lab"),
      .category = row.category.value_or(""),
      .specimen = row.specimen.value_or(""),
      .parameters = stored_parameters(row.parameters),
      .kind = row.kind.value_or("investigation"),
      .investigation_ids = stored_ids(row.investigation_ids),
      .is_active = row.is_active,
  };
}

}  // namespace

std::expected<std::vector<api::rules::TestRow>, ApiError> read_custom_tests(db::Tx& tx) {
  auto rows = custom_test_rows(tx);
  // custom_test_rows reports a database error, so it is converted here, while rows_by_position
  // below already answers with an ApiError.
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<api::rules::TestRow> tests;
  tests.reserve(rows->size());
  for (auto& row : *rows) tests.push_back(test_row(std::move(row)));
  return tests;
}

std::expected<std::vector<wire::PriceRow>, ApiError> read_test_prices(db::Tx& tx) {
  auto rows = rows_by_position<PriceListRow>(tx, kTestPrices);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<wire::PriceRow> prices;
  prices.reserve(rows->size());
  for (auto& row : *rows) {
    // A null commission type counts as a percentage and a null bonus type as none, so a row with
    // both types and values null reads as a 0 percentage commission and no bonus.
    prices.push_back(wire::PriceRow{
        .test_id = std::move(row.test_id),
        .test_name = row.test_name.value_or(""),
        .price = row.price,
        .commission_type = row.commission_type.value_or("percentage"),
        .commission_value = row.commission_value,
        .average_cost = row.average_cost,
        .staff_bonus_type = row.staff_bonus_type.value_or("none"),
        .staff_bonus_value = row.staff_bonus_value,
    });
  }
  return prices;
}

}  // namespace zizo::server::desk::tariff
