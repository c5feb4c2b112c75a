/*
 * Keeps decimals as canonical text, turning them into a double on request, and looks up object
 * members by key.
 */
#include "zizo/api/json/value.hpp"

#include "zizo/api/json/number_text.hpp"

#include <charconv>

namespace zizo::api::json {

Decimal Decimal::of_text(std::string_view json_number) { return Decimal(decimal_text(json_number)); }

// The value must be finite: float_text would give "NaN" or "inf", which are not JSON numbers.
Decimal Decimal::of(double finite) { return Decimal(float_text(finite)); }

double Decimal::to_double() const {
  double value = 0;
  // Beyond the range of a double it is infinite; below it, zero.
  auto [end, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), value);
  // from_chars leaves value untouched here, so the sign and "e-" in the text decide: "1e-400"
  // gives 0, "-1e400" minus infinity.
  if (ec == std::errc::result_out_of_range) {
    bool negative = text_.starts_with('-');
    bool tiny = text_.find("e-") != std::string::npos;
    value = tiny ? 0.0 : HUGE_VAL;
    if (negative) value = -value;
  }
  return value;
}

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

// The first of several equal keys wins; null means no such member or not an object.
const Value* Value::find(std::string_view key) const {
  const auto* members = get_if<Object>();
  if (!members) return nullptr;
  for (const Member& m : *members)
    if (m.key == key) return &m.value;
  return nullptr;
}

}  // namespace zizo::api::json
