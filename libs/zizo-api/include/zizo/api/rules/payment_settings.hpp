#pragma once
// How a clinic may be paid: the payment method table every area lists in the
// same order, the editable form of the clinic's payment rules as the
// organisation screen shows it, and the check run before those rules are saved.

#include <array>
#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::rules {

enum class PaymentMethod { Cash, Pos, Transfer, Wallet };
BOOST_DESCRIBE_ENUM(PaymentMethod, Cash, Pos, Transfer, Wallet)

struct PaymentMethodRow {
  PaymentMethod method;
  std::string_view word;   // what requests, replies and the payment_methods column carry
  std::string_view label;  // what people read
};

inline constexpr std::array<PaymentMethodRow, 4> kPaymentMethods{{
    {PaymentMethod::Cash, "cash", "Cash"},
    {PaymentMethod::Pos, "pos", "POS"},
    {PaymentMethod::Transfer, "transfer", "Bank transfer"},
    {PaymentMethod::Wallet, "wallet", "Account wallet"},
}};

std::string_view method_word(PaymentMethod method);
std::string_view method_label(PaymentMethod method);
std::optional<PaymentMethod> method_from_word(std::string_view word);

// The payment rules as the screen edits them; numbers are the typed texts,
// empty when not set.
struct PaymentForm {
  static constexpr std::string_view json_name = "PaymentForm";
  std::vector<std::string> methods;
  bool allow_part_payment = true;
  bool allow_unpaid_registration = true;
  bool discounts_enabled = true;
  std::string max_discount_percent;          // percent
  std::string discount_threshold;            // naira
  std::string discount_percent;              // percent
  std::string write_off_approval_threshold;  // naira
  std::string quiet_days;                    // days

  bool operator==(const PaymentForm&) const = default;
};
BOOST_DESCRIBE_STRUCT(PaymentForm, (),
                      (methods, allow_part_payment, allow_unpaid_registration, discounts_enabled, max_discount_percent,
                       discount_threshold, discount_percent, write_off_approval_threshold, quiet_days))

// The payment columns of a clinic's organizations row as read.
struct StoredPaymentSettings {
  std::optional<std::vector<std::string>> payment_methods;
  std::optional<bool> allow_part_payment;
  std::optional<bool> allow_unpaid_registration;
  std::optional<bool> discounts_enabled;
  std::optional<double> max_discount_percent;
  std::optional<double> discount_approval_threshold;
  std::optional<double> discount_approval_percent;
  std::optional<double> write_off_approval_threshold;
  std::optional<double> debt_quiet_days;
};

// Known methods in table order (all four when none is known); unset flags are
// true; numbers as number_text, empty when unset or not finite.
PaymentForm payment_form_of(const StoredPaymentSettings& stored);
inline PaymentForm payment_methods_list(const StoredPaymentSettings& stored) { return payment_form_of(stored); }

// Whole numbers below 1e15 as integer digits, others as the shortest decimal
// that reads back the same, never with an exponent: 100.0 -> "100", 0.1 -> "0.1".
std::string number_text(double number);

// A typed number field: a message, or no message and the number (none when
// the field is left empty).
struct NumberCheck {
  std::optional<std::string> message;
  std::optional<double> number;

  bool operator==(const NumberCheck&) const = default;
};
NumberCheck number_field_check(std::string_view typed, std::string_view label, std::optional<double> maximum);

// Field key -> message, ordered by key; empty when the rules may be saved.
using SettingsErrors = std::map<std::string, std::string>;
SettingsErrors payment_settings_check(const PaymentForm& form);

}  // namespace zizo::api::rules
