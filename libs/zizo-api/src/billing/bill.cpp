/*
 * Works out a visit's bill from the picked tests: priced lines, subtotal, commission, discount and
 * net, in whole Kobo. registration_bill turns a plain test into one line with bill_line and a
 * package into one line for each member with package_lines. The subtotal is then summed from the
 * picks and the commission from the lines. An incomplete package or a sum that overflows ends the
 * work with an error and no partial bill.
 */
#include "zizo/api/billing/bill.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>

namespace zizo::api::billing {

namespace {

// Returns the first row for the test, pointing into the caller's span, or null when it has no
// price. bill_line accepts that null.
const PriceRow* price_of(std::span<const PriceRow> prices, std::string_view test_id) {
  for (const auto& row : prices) {
    if (row.test_id == test_id) return &row;
  }
  return nullptr;
}

// Keeps the order of first appearance, which decides the member that will carry the package's
// price.
std::vector<std::string> without_repeats(const std::vector<std::string>& ids) {
  std::vector<std::string> unique;
  for (const auto& id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  return unique;
}

// A subtraction can overflow only when the signs differ, so a negative b means the result was too
// large and any other b that it was too small.
Kobo saturating_sub(Kobo a, Kobo b) {
  Kobo out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<Kobo>::max() : std::numeric_limits<Kobo>::min();
}

// The package's member lines: the first member carries the package's price
// and commission, the others nothing, so the visit is billed once.
std::expected<std::vector<BillLine>, BillError> package_lines(const rules::TestRow& package,
                                                              const std::vector<rules::TestRow>& catalogue,
                                                              std::span<const PriceRow> prices, bool referred) {
  auto member_ids = without_repeats(package.investigation_ids);
  std::vector<std::string> missing;
  for (const auto& id : member_ids) {
    const auto* member = rules::find_by_key(catalogue, id);
    // A member that is itself a package counts as missing, so packages do not nest. Passing this
    // check is also what lets the later lookups of members be dereferenced without a test.
    if (!member || is_package(*member)) missing.push_back(id);
  }
  if (!missing.empty()) {
    return std::unexpected(
        BillError{BillError::Code::PackageIncomplete,
                  fmt::format("Package \"{}\" is incomplete. Missing investigation{}: {}.", package.name,
                              missing.size() > 1 ? "s" : "", fmt::join(missing, ", "))});
  }

  BillLine package_line = bill_line(package, price_of(prices, package.id), referred);
  std::vector<BillLine> lines;
  for (const auto& id : member_ids) {
    const auto& member = *rules::find_by_key(catalogue, id);
    // The member is priced as a test of its own first, so a percentage staff bonus is worked out
    // from its own price before that price is replaced below. With a package at 10000 and members
    // at 6000 and 7000, the lines are priced 10000 and 0 while the bonuses still come from 6000
    // and 7000.
    BillLine line = bill_line(member, price_of(prices, member.id), false);
    if (lines.empty()) {
      line.price = package_line.price;
      line.commission_type = package_line.commission_type;
      line.commission_value = package_line.commission_value;
      line.commission_amount = package_line.commission_amount;
    } else {
      line.price = 0;
      line.commission_type = "none";
      line.commission_value = 0;
      line.commission_amount = 0;
    }
    line.package_id = package.id;
    line.package_name = package.name;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// A list of members makes a package only when the kind is empty; a row of another kind needs the
// category to count as one.
bool is_package(const rules::TestRow& test) {
  return test.kind == "package" || test.category == "Special Health Check Plans" ||
         (test.kind.empty() && !test.investigation_ids.empty());
}

std::expected<Bill, BillError> registration_bill(std::span<const std::string> picked_ids,
                                                 const std::vector<rules::TestRow>& catalogue,
                                                 std::span<const PriceRow> prices, bool referred,
                                                 std::optional<Discount> discount) {
  Bill bill;
  for (const auto& id : picked_ids) {
    const auto* test = rules::find_by_key(catalogue, id);
    // An id that the catalogue does not hold is skipped without an error. An id picked twice is
    // billed twice.
    if (!test) continue;
    const auto* price_row = price_of(prices, test->id);
    Kobo price = price_row ? price_row->price : 0;
    if (!is_package(*test)) {
      bill.lines.push_back(bill_line(*test, price_row, referred));
      bill.picked.push_back({*test, price, {}});
      continue;
    }
    auto lines = package_lines(*test, catalogue, prices, referred);
    if (!lines) return std::unexpected(std::move(lines.error()));
    std::move(lines->begin(), lines->end(), std::back_inserter(bill.lines));
    Picked picked{*test, price, {}};
    // Follows the package's own list, repeats included, unlike the lines. The lookups succeed
    // because package_lines has already found each member.
    for (const auto& member_id : test->investigation_ids)
      picked.members.push_back(*rules::find_by_key(catalogue, member_id));
    bill.picked.push_back(std::move(picked));
  }

  const BillError overflow{BillError::Code::MoneyOverflow, std::nullopt};
  for (const auto& picked : bill.picked) {
    if (__builtin_add_overflow(bill.subtotal, picked.price, &bill.subtotal)) return std::unexpected(overflow);
  }
  for (const auto& line : bill.lines) {
    if (__builtin_add_overflow(bill.commission, line.commission_amount, &bill.commission)) {
      return std::unexpected(overflow);
    }
  }

  if (discount) {
    // A negative discount counts as 0. A value that is not flat is in hundredths of a percent:
    // 1250 on a subtotal of 200000 takes off 25000.
    std::int64_t value = std::max<std::int64_t>(discount->value, 0);
    bill.discount = discount->basis == Discount::Basis::Flat ? value : rounded_share(value, bill.subtotal);
  }
  // The net stops at 0 when the discount is larger than the subtotal, while the recorded discount
  // keeps its full value.
  bill.net = bill.subtotal >= bill.discount ? saturating_sub(bill.subtotal, bill.discount) : 0;
  return bill;
}

}  // namespace zizo::api::billing
