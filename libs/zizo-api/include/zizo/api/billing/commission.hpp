#pragma once
// Rewards worked out from a test's price: the referral commission and staff
// bonus of a bill line, and a staff member's performance commission on a
// completed test. Amounts are kobo; a percentage is in hundredths of a
// percent (10000 = 100 %).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zizo/api/rules/catalogue.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::billing {

using rules::Kobo;

// A test's row of the clinic's price list, as the registration setup gives it.
struct PriceRow {
  std::string test_id;
  Kobo price = 0;
  std::optional<std::string> commission_type;  // "percentage", "flat"/"fixed", ...
  std::int64_t commission_value = 0;           // kobo, or hundredths of a percent
  Kobo average_cost = 0;
  std::optional<std::string> staff_bonus_type;  // "none", "flat", "percentage"
  std::int64_t staff_bonus_value = 0;
};
BOOST_DESCRIBE_STRUCT(PriceRow, (),
                      (test_id, price, commission_type, commission_value, average_cost, staff_bonus_type,
                       staff_bonus_value))

// One priced test of a bill.
struct BillLine {
  rules::TestRow test;
  Kobo price = 0;
  std::string commission_type;
  std::int64_t commission_value = 0;
  Kobo commission_amount = 0;
  Kobo average_cost = 0;
  std::string staff_bonus_type;
  std::int64_t staff_bonus_value = 0;
  Kobo staff_bonus_amount = 0;
  std::optional<std::string> package_id;  // set on the members of a package
  std::optional<std::string> package_name;

  bool operator==(const BillLine&) const = default;
};
BOOST_DESCRIBE_STRUCT(BillLine, (),
                      (test, price, commission_type, commission_value, commission_amount, average_cost,
                       staff_bonus_type, staff_bonus_value, staff_bonus_amount, package_id, package_name))

// value x amount / 10000, rounded half away from zero; 0 when the result
// does not fit in 64 bits.
Kobo rounded_share(std::int64_t value, Kobo amount);

// The line of a test with its price row (none: all zero). The commission is
// earned only on a referred visit; the staff bonus always.
BillLine bill_line(const rules::TestRow& test, const PriceRow* price_row, bool referred);

// A staff member's performance commission on a test completed by them:
// "flat" is the plan's value, "percentage" a share of the price (capped at
// 100 %, truncated), any other plan the test's own staff bonus.
Kobo commission_amount(Kobo price, std::string_view plan_type, std::int64_t plan_value, Kobo staff_bonus_amount);

}  // namespace zizo::api::billing
