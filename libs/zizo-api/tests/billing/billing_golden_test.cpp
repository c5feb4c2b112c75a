// Golden adapters of commission arithmetic and the registration bill.

#include "zizo/api/billing/bill.hpp"
#include "zizo/api/billing/commission.hpp"
#include "zizo/api/billing/reconciliation.hpp"
#include "zizo/testing/golden.hpp"

namespace zizo::api::golden {
namespace {

ZIZO_GOLDEN_TABLES(ZIZO_TEST_DIR "/golden");

namespace b = billing;
namespace json = boost::json;

// Only the members the bill reads; the rest keep their defaults.
rules::TestRow test_of(const json::value& v) {
  rules::TestRow test;
  test.id = text(member(v, "id"));
  // The id stands in for a missing name, so it has to be read first.
  test.name = optional_text(member(v, "name")).value_or(test.id);
  test.category = optional_text(member(v, "category")).value_or("");
  // A row that states no kind is an investigation, so a package in the tables must name its kind.
  test.kind = optional_text(member(v, "kind")).value_or("investigation");
  // Anything but an array, null for example, leaves the list empty.
  if (const auto& ids = member(v, "investigation_ids"); ids.is_array()) {
    for (const auto& id : ids.as_array()) test.investigation_ids.push_back(text(id));
  }
  return test;
}

// The row is filled by position, so the order here must follow the order of the fields in
// PriceRow. Missing amounts become 0, while the two type texts stay optional so that a missing
// type can still be told from a written one.
b::PriceRow price_of(const json::value& v) {
  return {text(member(v, "test_id")),
          optional_integer(member(v, "price")).value_or(0),
          optional_text(member(v, "commission_type")),
          optional_integer(member(v, "commission_value")).value_or(0),
          optional_integer(member(v, "average_cost")).value_or(0),
          optional_text(member(v, "staff_bonus_type")),
          optional_integer(member(v, "staff_bonus_value")).value_or(0)};
}

// Shared by the bill_line and registration_bill adapters, so a change to a key or value here
// alters the output of both. The two package members are optional and go through optional_json.
json::value line_json(const b::BillLine& line) {
  return json::object{{"test", line.test.id},
                      {"price", line.price},
                      {"commission_type", line.commission_type},
                      {"commission_value", line.commission_value},
                      {"commission_amount", line.commission_amount},
                      {"average_cost", line.average_cost},
                      {"staff_bonus_type", line.staff_bonus_type},
                      {"staff_bonus_value", line.staff_bonus_value},
                      {"staff_bonus_amount", line.staff_bonus_amount},
                      {"package_id", optional_json(line.package_id)},
                      {"package_name", optional_json(line.package_name)}};
}

// The input is an array read by position, and at() throws if it holds fewer than two items.
ZIZO_GOLDEN("rounded_share") {
  return b::rounded_share(integer(input.as_array().at(0)), integer(input.as_array().at(1)));
}

ZIZO_GOLDEN("commission_amount") {
  return b::commission_amount(integer(member(input, "price")), text(member(input, "plan_type")),
                              integer(member(input, "plan_value")), integer(member(input, "staff_bonus_amount")));
}

ZIZO_GOLDEN("bill_line") {
  const auto& row = member(input, "price_row");
  // The optional owns the row for the length of the call, since bill_line takes a pointer to it. A
  // null price_row becomes a null pointer, which lets a table cover a test that has no price.
  std::optional<b::PriceRow> price;
  if (!row.is_null()) price = price_of(row);
  return line_json(
      b::bill_line(test_of(member(input, "test")), price ? &*price : nullptr, boolean(member(input, "referred"))));
}

ZIZO_GOLDEN("registration_bill") {
  std::vector<std::string> picked;
  for (const auto& id : member(input, "picked").as_array()) picked.push_back(text(id));
  std::vector<rules::TestRow> catalogue;
  for (const auto& t : member(input, "catalogue").as_array()) catalogue.push_back(test_of(t));
  std::vector<b::PriceRow> prices;
  // Prices that are not an array leave the list empty, and the bill is then worked out with no
  // price rows at all. The picked and catalogue members have no such allowance and must be arrays.
  if (const auto& rows = member(input, "prices"); rows.is_array()) {
    for (const auto& p : rows.as_array()) prices.push_back(price_of(p));
  }
  std::optional<b::Discount> discount;
  if (const auto& d = member(input, "discount"); !d.is_null()) {
    // Only the exact text "percentage" selects that basis; other texts are read as flat.
    discount = b::Discount{
        text(member(d, "basis")) == "percentage" ? b::Discount::Basis::Percentage : b::Discount::Basis::Flat,
        integer(member(d, "value"))};
  }

  auto bill = b::registration_bill(picked, catalogue, prices, boolean(member(input, "referred")), discount);
  // A refused bill is an expected result too: it is returned as an object with error and message,
  // so the tables can hold refusals beside bills.
  if (!bill) {
    // Whatever is not PackageIncomplete is written as MoneyOverflow, so a further error code would
    // need its own name here.
    const char* code =
        bill.error().code == b::BillError::Code::PackageIncomplete ? "PackageIncomplete" : "MoneyOverflow";
    return json::object{{"error", code}, {"message", optional_json(bill.error().message)}};
  }
  json::array picked_json;
  // Members are cut down to their ids here; the money for each billed test is in lines.
  for (const auto& p : bill->picked) {
    json::array members;
    for (const auto& m : p.members) members.push_back(json::value(m.id));
    picked_json.push_back(json::object{{"test", p.test.id}, {"price", p.price}, {"members", members}});
  }
  json::array lines;
  for (const auto& line : bill->lines) lines.push_back(line_json(line));
  return json::object{{"picked", picked_json},      {"lines", lines},   {"subtotal", bill->subtotal},
                      {"discount", bill->discount}, {"net", bill->net}, {"commission", bill->commission}};
}

ZIZO_GOLDEN("reconcile_payments") {
  std::vector<b::PaymentRow> rows;
  for (const auto& r : member(input, "rows").as_array()) {
    // Filled by position, so the order must follow PaymentRow. The time, profile and name may be
    // missing, but the method and amount are required.
    rows.push_back({optional_integer(member(r, "received_at")), text(member(r, "method")),
                    optional_text(member(r, "profile_id")), optional_text(member(r, "name")),
                    integer(member(r, "amount"))});
  }
  // Rows are handed over unfiltered with the window beside them, so what the window leaves out is
  // decided by reconcile_payments and not by this adapter.
  auto out = b::reconcile_payments(rows, integer(member(input, "from_ms")), integer(member(input, "to_ms")));
  json::array totals;
  for (const auto& t : out.totals) {
    totals.push_back(json::object{{"method", t.method}, {"label", t.label}, {"count", t.count}, {"amount", t.amount}});
  }
  json::array cashiers;
  for (const auto& c : out.cashiers) {
    cashiers.push_back(json::object{
        {"profile_id", optional_json(c.profile_id)}, {"name", c.name}, {"count", c.count}, {"amount", c.amount}});
  }
  // The drawer is a nested object with its own count, apart from the counts of the totals and
  // cashiers.
  return json::object{{"totals", totals},
                      {"cashiers", cashiers},
                      {"drawer", json::object{{"received", out.drawer.received},
                                              {"refunded", out.drawer.refunded},
                                              {"expected", out.drawer.expected},
                                              {"count", out.drawer.count}}},
                      {"total", out.total}};
}

ZIZO_GOLDEN("other_payment_method") { return b::other_payment_method(text(input)); }

}  // namespace
}  // namespace zizo::api::golden
