/*
 * Prices a single test and works out what its referrer, its staff and a commission plan earn from
 * it. Percentages are whole numbers in hundredths of a percent, and products are formed in 128
 * bits so that they cannot overflow. rounded_share rounds to the nearest unit, whereas
 * commission_amount drops the fraction.
 */
#include "zizo/api/billing/commission.hpp"

#include <algorithm>
#include <limits>

namespace zizo::api::billing {

namespace {

using Wide = __int128;

constexpr std::int64_t kWhole = 10000;  // 100 % in hundredths of a percent

bool fits(Wide v) {
  return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// Half a unit is added away from zero before the division cuts: 5000 of 5 is 2.5 and gives 3, and
// of -5 gives -3. A result beyond 64 bits gives 0, not the limit.
Kobo rounded_share(std::int64_t value, Kobo amount) {
  Wide product = static_cast<Wide>(value) * amount;
  product += product >= 0 ? kWhole / 2 : -(kWhole / 2);
  Wide quotient = product / kWhole;
  return fits(quotient) ? static_cast<Kobo>(quotient) : 0;
}

BillLine bill_line(const rules::TestRow& test, const PriceRow* price_row, bool referred) {
  BillLine line;
  line.test = test;
  if (price_row) {
    line.price = price_row->price;
    line.commission_value = price_row->commission_value;
    line.average_cost = price_row->average_cost;
    line.staff_bonus_value = price_row->staff_bonus_value;
  }
  // The type can be absent in two ways, with no price row or with a row that names no type, so
  // both the pointer and the optional are tested below.
  const auto* commission_type = price_row ? &price_row->commission_type : nullptr;
  const auto* bonus_type = price_row ? &price_row->staff_bonus_type : nullptr;

  Kobo commission = 0;
  if (referred && commission_type && *commission_type) {
    const std::string& kind = **commission_type;
    if (kind == "flat" || kind == "fixed") {
      commission = line.commission_value;
    } else if (kind == "percentage") {
      commission = rounded_share(line.commission_value, line.price);
    }
  }
  line.commission_amount = std::max<Kobo>(commission, 0);
  // The type is recorded even when the visit is not referred and the amount is therefore 0.
  line.commission_type = commission_type && *commission_type ? **commission_type : "none";

  // A bonus of kind "fixed" earns nothing: only the commission knows that word.
  Kobo bonus = 0;
  if (bonus_type && *bonus_type) {
    const std::string& kind = **bonus_type;
    if (kind == "flat") {
      bonus = line.staff_bonus_value;
    } else if (kind == "percentage") {
      bonus = rounded_share(line.staff_bonus_value, line.price);
    }
  }
  line.staff_bonus_amount = std::max<Kobo>(bonus, 0);
  line.staff_bonus_type = bonus_type && *bonus_type ? **bonus_type : "none";
  return line;
}

Kobo commission_amount(Kobo price, std::string_view plan_type, std::int64_t plan_value, Kobo staff_bonus_amount) {
  std::int64_t value = plan_value < 1 ? 0 : plan_value;
  if (plan_type == "flat") return value;
  if (plan_type == "percentage") {
    // With the value capped at 100 % the share cannot exceed the price, so the cast needs no range
    // check. 750 of 333 is 24.975 and gives 24 here.
    Wide share = static_cast<Wide>(std::min(value, kWhole)) * std::max<Kobo>(price, 0) / kWhole;
    return static_cast<Kobo>(share);
  }
  // Any other plan type falls back to the line's staff bonus, with negative amounts read as 0.
  return staff_bonus_amount < 1 ? 0 : staff_bonus_amount;
}

}  // namespace zizo::api::billing
