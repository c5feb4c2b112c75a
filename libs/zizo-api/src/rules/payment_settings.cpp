/*
 * Converts stored payment settings into an editable form and checks such a form before use.
 * Numbers travel as text in the form: payment_form_of writes them with number_text, and
 * payment_settings_check reads them back through number_field_check. Empty text means that no
 * value is set, in both directions. The method table kPaymentMethods supplies words, labels and
 * order.
 */
#include "zizo/api/rules/payment_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "zizo/api/rules/words.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

// Every PaymentMethod needs a row in the table, because the search result is dereferenced
// directly.
const PaymentMethodRow& row_of(PaymentMethod method) {
  return *std::find_if(kPaymentMethods.begin(), kPaymentMethods.end(),
                       [&](const PaymentMethodRow& row) { return row.method == method; });
}

// Absent, infinite and NaN values all become empty text, which number_field_check accepts as not
// set.
std::string optional_number_text(const std::optional<double>& number) {
  if (!number || !std::isfinite(*number)) return {};
  return number_text(*number);
}

}  // namespace

std::string_view method_word(PaymentMethod method) { return row_of(method).word; }

std::string_view method_label(PaymentMethod method) { return row_of(method).label; }

std::optional<PaymentMethod> method_from_word(std::string_view word) {
  for (const auto& row : kPaymentMethods) {
    if (row.word == word) return row.method;
  }
  return std::nullopt;
}

// Walks the table and not the stored list, so methods come out in table order, once per row, and
// unknown stored words disappear.
PaymentForm payment_form_of(const StoredPaymentSettings& stored) {
  PaymentForm form;
  for (const auto& row : kPaymentMethods) {
    const auto& words = stored.payment_methods;
    if (words && std::find(words->begin(), words->end(), row.word) != words->end()) {
      form.methods.emplace_back(row.word);
    }
  }
  // An absent list, an empty one and one with only unknown words all end here and offer every
  // method.
  if (form.methods.empty()) {
    for (const auto& row : kPaymentMethods) form.methods.emplace_back(row.word);
  }
  // A switch that was never stored counts as on.
  form.allow_part_payment = stored.allow_part_payment.value_or(true);
  form.allow_unpaid_registration = stored.allow_unpaid_registration.value_or(true);
  form.discounts_enabled = stored.discounts_enabled.value_or(true);
  form.max_discount_percent = optional_number_text(stored.max_discount_percent);
  form.discount_threshold = optional_number_text(stored.discount_approval_threshold);
  form.discount_percent = optional_number_text(stored.discount_approval_percent);
  form.write_off_approval_threshold = optional_number_text(stored.write_off_approval_threshold);
  form.quiet_days = optional_number_text(stored.debt_quiet_days);
  return form;
}

std::string number_text(double number) {
  // Whole numbers print without a point, so 20.0 gives "20". The limit of 1e15 keeps the cast well
  // inside the range of int64, and the finite test keeps NaN and infinity away from it.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(number));
  }
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double.
  char buffer[400];
  // The largest double has 309 digits before the point and the smallest need under 340 characters,
  // so the buffer holds any of them.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

// Blank text returns neither message nor number, a bad value only a message, and a good one only
// the number. The limits themselves are allowed: with a maximum of 100, "100" passes and "100.5"
// does not.
NumberCheck number_field_check(std::string_view typed, std::string_view label, std::optional<double> maximum) {
  if (unicode::trim(typed).empty()) return {};
  auto number = finite_number(typed);
  if (!number) return {std::string(label) + " must be a number", std::nullopt};
  if (*number < 0) return {std::string(label) + " cannot be less than 0", std::nullopt};
  if (maximum && *number > *maximum) {
    return {std::string(label) + " cannot be more than " + number_text(*maximum), std::nullopt};
  }
  return {std::nullopt, number};
}

// Collects all problems in one pass, keyed by form field; an empty result means that the form can
// be accepted.
SettingsErrors payment_settings_check(const PaymentForm& form) {
  SettingsErrors errors;
  if (form.methods.empty()) {
    errors["methods"] = "Keep at least one way of paying. A desk that cannot be paid cannot register anybody.";
  }
  // Records the message and also hands back the result, since the ceiling and the share are
  // compared with each other afterwards.
  auto check = [&](std::string_view key, const std::string& typed, std::string_view label,
                   std::optional<double> maximum) {
    auto result = number_field_check(typed, label, maximum);
    if (result.message) errors[std::string(key)] = *result.message;
    return result;
  };
  auto ceiling = check("maxDiscountPercent", form.max_discount_percent, "The discount ceiling", 100);
  check("discountThreshold", form.discount_threshold, "The approval limit", std::nullopt);
  auto share = check("discountPercent", form.discount_percent, "The approval share", 100);
  // Compares the two only when both are set and valid, so an earlier message is not overwritten.
  // With a ceiling of 20, a share of 25 is reported and a share of 20 passes.
  if (!share.message && !ceiling.message && ceiling.number && share.number && *share.number > *ceiling.number) {
    errors["discountPercent"] = "No discount can reach " + number_text(*share.number) + "% when the ceiling is " +
                                number_text(*ceiling.number) + "%, so nobody would ever be asked to approve one.";
  }
  check("writeOffApprovalThreshold", form.write_off_approval_threshold, "The write-off limit", std::nullopt);
  check("quietDays", form.quiet_days, "The quiet period", 365);
  return errors;
}

}  // namespace zizo::api::rules
