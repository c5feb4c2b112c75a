/*
 * Turns nullable jsonb text into raw JSON, strings or payment methods, falling back to a null,
 * empty or full result where the stored value does not fit.
 */
#include "stored_json.hpp"

#include "zizo/api/desk/bench/stored_json.hpp"
#include "zizo/api/json/document.hpp"

#include <algorithm>

namespace zizo::server::desk::setup {

api::json::RawJson stored_json_text(const std::optional<std::string>& column) {
  if (!column) return {};
  // The database writes jsonb as valid JSON: only a string needs a second look.
  if (!column->starts_with('"')) return api::json::RawJson::from_stored(*column);
  // For the column "[1,2]" with its quotes, the parse gives the string [1,2], which must itself
  // parse before it is passed on.
  auto value = api::json::parse(*column);
  const auto* inner = value ? value->get_if<std::string>() : nullptr;
  if (!inner || !api::json::parse(*inner)) return {};
  return api::json::RawJson::from_stored(*inner);
}

std::vector<std::string> stored_strings(const std::optional<std::string>& column) {
  std::vector<std::string> out;
  auto value = api::desk::bench::json_value_from_text(column);
  if (const auto* items = value.get_if<api::json::Array>()) {
    // Other elements are skipped: ["a", 3, "b"] gives a and b.
    for (const auto& item : *items)
      if (const auto* text = item.get_if<std::string>()) out.push_back(*text);
  }
  return out;
}

std::vector<api::rules::PaymentMethod> stored_payment_methods(const std::optional<std::string>& column) {
  auto names = stored_strings(column);
  std::vector<api::rules::PaymentMethod> methods;
  // Walking the fixed table drops duplicates and unknown words: ["wallet", "cash", "cash"] gives
  // cash, then wallet.
  for (const auto& row : api::rules::kPaymentMethods) {
    if (std::find(names.begin(), names.end(), row.word) != names.end()) methods.push_back(row.method);
  }
  if (methods.empty()) {
    for (const auto& row : api::rules::kPaymentMethods) methods.push_back(row.method);
  }
  return methods;
}

}  // namespace zizo::server::desk::setup
